#!/usr/bin/python3
"""Scores a trained detector on a corpus laid out like the benchmark's (manifest.csv with
file,label,start_s,end_s,kind,condition,voice), with the decision rule of the C++ engine:

    evaluate.py MODEL.pt MANIFEST.csv [--threshold T ...] [--smooth N]

A quick check while training; the benchmark (`make bench`) is the measurement."""

import argparse
import csv
import os
import subprocess
import sys
from collections import defaultdict

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kwsnet  # noqa: E402

LABELS = ["next", "previous", "thankyou"]
REFRACTORY_S = 0.5
REPEAT_S = 1.0  # the same word again only this much later


def load(path):
    raw = subprocess.run(["sox", path, "-t", "raw", "-r", "16000", "-b", "16", "-e", "signed-integer",
                          "-c", "1", "-"], check=True, stdout=subprocess.PIPE).stdout
    x = np.frombuffer(raw, dtype=np.int16).astype(np.float32) / 32768.0
    return np.concatenate([x, np.zeros(16000 + 512, dtype=np.float32)])


def scores(net, feats, audio, smooth):
    with torch.no_grad():
        p = torch.softmax(net(feats(torch.from_numpy(audio)[None])), dim=1)
        s = F.avg_pool1d(F.pad(p, (smooth - 1, 0)), smooth, stride=1)
    return s[0].numpy()  # (labels, frames)


def hits(s, thresholds):
    """The engine's rule: a word fires when its smoothed score reaches its threshold, then
    nothing fires until REFRACTORY_S has passed and that word's score has fallen again, and
    the same word not before REPEAT_S."""
    out = []
    ready, last = 0, -1
    fired_at = [-10 ** 9] * 3
    for j in range(s.shape[1]):
        at = j * kwsnet.HOP + kwsnet.WINDOW  # the sample where frame j ends
        if last >= 0:
            if at < ready or s[last + 1, j] >= thresholds[last]:
                continue
            last = -1
        above = [(s[k + 1, j], k) for k in range(3) if s[k + 1, j] >= thresholds[k]
                 and at - fired_at[k] >= REPEAT_S * 16000]
        if above:
            last = max(above)[1]
            fired_at[last] = at
            # The engine reports at the end of the 512-sample frame holding it.
            out.append((-(-at // 512) * 512 / 16000, last))
            ready = at + int(REFRACTORY_S * 16000)
    return out


def claim(rs, h, labels):
    """Matches a file's command rows with its hits as the benchmark does: each row takes
    the first unclaimed hit from its start to a second after its end. Yields (row, heard,
    latency in s or None); the second value is the confusions: hits of another word
    claimed by a row, and in a clip, hits no row claimed."""
    used = [False] * len(h)
    out, conf = [], 0
    for r in rs:
        want = labels.index(r["label"])
        ok, late = False, None
        for i, (t, k) in enumerate(h):
            if used[i] or t < float(r["start_s"]) or t > float(r["end_s"]) + 1.0:
                continue
            used[i] = True
            if k == want:
                ok = True
                if r["kind"] == "session":
                    late = t - float(r["end_s"])
            else:
                conf += 1
            break
        out.append((r, ok, late))
    if rs and rs[0]["kind"] == "clip":
        conf += sum(1 for u in used if not u)
    return out, conf


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("manifest")
    ap.add_argument("--threshold", type=float, nargs="+", default=[0.8, 0.9])
    ap.add_argument("--smooth", type=int, default=5)
    a = ap.parse_args()
    net = kwsnet.load(a.model)
    net.eval()
    feats = kwsnet.Features()
    base = os.path.dirname(os.path.abspath(a.manifest))
    rows = defaultdict(list)
    for r in csv.DictReader(open(a.manifest)):
        rows[r["file"]].append(r)
    cache = {f: scores(net, feats, load(os.path.join(base, f)), a.smooth) for f in rows}
    for thr in a.threshold:
        th = [thr] * 3
        total = found = clean_t = clean_f = conf = fa = 0
        neg_s = 0.0
        lat = []
        misses = []
        for f, rs in rows.items():
            h = hits(cache[f], th)
            if rs[0]["kind"] == "negative":
                fa += len(h)
                neg_s += cache[f].shape[1] * kwsnet.HOP / 16000
                continue
            claimed, confused = claim(rs, h, LABELS)
            conf += confused
            for r, ok, late in claimed:
                if late is not None:
                    lat.append(late)
                total += 1
                found += ok
                if r["condition"] == "clean":
                    clean_t += 1
                    clean_f += ok
                if not ok:
                    misses.append(f"{f}:{r['condition']}")
        print(f"threshold {thr:.2f}: detect {found / total:.3f} clean {clean_f / max(1, clean_t):.3f} "
              f"fa/h {fa * 3600 / max(1, neg_s):.1f} ({fa}) confusions {conf} "
              f"latency median {np.median(lat) * 1000 if lat else 0:.0f} ms max "
              f"{max(lat) * 1000 if lat else 0:.0f} ms", flush=True)
        if len(a.threshold) == 1:
            print("missed:", " ".join(misses))


if __name__ == "__main__":
    main()
