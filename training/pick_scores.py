#!/usr/bin/python3
"""The keyword files' scores for a trained detector: per word, the lowest score (in steps
of 0.01, not below --floor) that the word's smoothed score never reaches on a corpus's
negative talk; it also prints the highest score in its sessions' talk (farther than a
second from a command), where a hit is no command:

    pick_scores.py MODEL.pt MANIFEST.csv [--smooth N] [--floor 0.9]

Run it on the development corpus, never on the judging one; the benchmark then checks
the keyword files (`kws_bench --words DIR`)."""

import argparse
import csv
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate  # noqa: E402
import kwsnet  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("manifest")
    ap.add_argument("--smooth", type=int, default=5)
    # Twenty minutes of talk vouch for no score below the one the words always had.
    ap.add_argument("--floor", type=float, default=0.9)
    a = ap.parse_args()
    net = kwsnet.load(a.model)
    net.eval()
    feats = kwsnet.Features()
    base = os.path.dirname(os.path.abspath(a.manifest))
    commands = {}
    for r in csv.DictReader(open(a.manifest)):
        if r["kind"] in ("negative", "session"):
            commands.setdefault(r["file"], [])
        if r["kind"] == "session":
            commands[r["file"]].append((float(r["start_s"]), float(r["end_s"]) + 1.0))
    top = {"negative": [0.0] * 3, "session": [0.0] * 3}
    for f, spans in sorted(commands.items()):
        s = evaluate.scores(net, feats, evaluate.load(os.path.join(base, f)), a.smooth)
        at = (np.arange(s.shape[1]) * kwsnet.HOP + kwsnet.WINDOW) / kwsnet.RATE
        talk = np.ones(len(at), dtype=bool)
        for start, end in spans:  # a hit there is the command's own
            talk &= (at < start) | (at > end)
        kind = "session" if spans else "negative"
        if talk.any():
            top[kind] = [max(top[kind][k], float(s[k + 1, talk].max())) for k in range(3)]
    for k, word in enumerate(evaluate.LABELS):
        # A word fires when its score reaches the keyword file's: stay above the highest.
        score = min(0.99, max(a.floor, math.floor(top["negative"][k] * 100 + 1) / 100))
        print(f"{word}: score {score:.2f} (highest on negative talk {top['negative'][k]:.4f}, "
              f"in sessions' talk {top['session'][k]:.4f})")


if __name__ == "__main__":
    main()
