#!/usr/bin/python3
"""A quick look at whether a speech-embedding front end carries the built-in words: a
logistic probe on each clip's pooled embeddings tells "next", "previous", "thank you" and
other speech (near misses, near-miss phrases, talk) apart, trained on some voices and
judged on the clips of others, clean and in noise:

    probe_embedding.py DATADIR... --emb OURS.emb [--onnx embedding_model.onnx] [--clips N]

Clips come from each set's last tenth (which encoder.py never trains on); a voice is the
one make_data.py drew for the utterance (replayed from its seed), or the one natural.py's
voices.txt names; a third of the voices are held back. Each clip is put after a second of
quiet, the front end's embeddings over it are pooled (mean and maximum of every value) and
the probe is a multinomial logistic regression. Beside the front ends: the same probe on
the clip's mean and maximum log-mel frames, and on a front end with untrained weights. A
sanity figure only: the detector's own measurement is its benchmark."""

import argparse
import hashlib
import os
import random
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import encoder  # noqa: E402
import frontend  # noqa: E402
import make_data  # noqa: E402
import teacher_w2v  # noqa: E402
import texts  # noqa: E402
import train  # noqa: E402

CLASSES = ["next", "previous", "thankyou", "other"]
OTHER = ("near", "nearphrase", "talk")
LONGEST = 1.5  # seconds of a clip; talk is cut to a random stretch of this length
BEFORE = 1.0   # seconds of quiet before each clip


def replayed_voice(kind, index):
    """The voice make_data.job drew for an utterance (retries after an engine's failure
    aside), from the same seed and the same draws before it."""
    rng = make_data.utterance_rng(kind, index)
    if kind in texts.COMMANDS:
        pool = texts.PHRASES[kind] if rng.random() < make_data.PHRASE_SHARE else texts.COMMANDS[kind]
        rng.choice(pool)
    elif kind == "near":
        text = rng.choice(texts.NEAR_MISSES)
        rng.choice([text, text.capitalize() + ".", text + "?"])
    elif kind == "nearphrase":
        text = texts.near_phrase(rng)
        rng.choice([text, text[0].upper() + text[1:] + ".", text + "?"])
    else:
        texts.talk(rng)
    return make_data.pick_voice(rng, make_data.VOICES)[0]


def clips(datadirs, per_class, rng):
    """[(class, voice, int16 samples)] from the sets' last tenth."""
    out = []
    for c, names in enumerate([("next",), ("previous",), ("thankyou",), OTHER]):
        pool = []
        for folder in datadirs:
            for name in names:
                path = os.path.join(folder, name + ".npz")
                if not os.path.exists(path):
                    continue
                data = teacher_w2v.members(path)
                n = len(data["offsets"]) - 1
                voices_txt = path[:-4] + ".voices.txt"
                listed = open(voices_txt).read().split("\n") if os.path.exists(voices_txt) else None
                for i in range(int(n * (1 - encoder.HELD_OUT)), n):
                    pool.append((folder, name, i, data, listed))
        for j in rng.choice(len(pool), min(per_class, len(pool)), replace=False):
            folder, name, i, data, listed = pool[int(j)]
            voice = listed[i].split()[0] if listed else replayed_voice(name, i)
            x = np.asarray(data["audio"][data["offsets"][i]:data["offsets"][i + 1]])
            most = int(LONGEST * frontend.RATE)
            if len(x) > most:
                start = int(rng.integers(0, len(x) - most))
                x = x[start:start + most]
            out.append((c, f"{os.path.basename(os.path.normpath(folder))}:{voice}", x))
    return out


def held_back(voice):
    return int(hashlib.sha256(voice.encode()).hexdigest(), 16) % 3 == 0


def sounds(items, rng, corpus, snr):
    """Each clip after a second of quiet, in a buffer of whole chunks, at int16 scale, with
    a faint hiss and, for an SNR, noise (train.py's kinds) at that level."""
    n = frontend.CONTEXT + frontend.CHUNK * int(np.ceil((BEFORE + LONGEST + 0.2) * frontend.RATE / frontend.CHUNK))
    out = np.zeros((len(items), n), dtype=np.float32)
    for k, (_, _, x) in enumerate(items):
        speech = np.zeros(n, dtype=np.float32)
        at = frontend.CONTEXT + int(BEFORE * frontend.RATE)
        speech[at:at + len(x)] = x.astype(np.float32) / 32768.0
        speech *= 10 ** (rng.uniform(-30, -6) / 20) / (np.abs(speech).max() + 1e-9)
        audio = speech + rng.standard_normal(n).astype(np.float32) * 10 ** (-80 / 20)
        if snr is not None:
            active = speech[np.abs(speech) > 1e-4]
            noise = train.noise(rng, corpus, n)
            audio = audio + noise * (active.std() / (noise.std() + 1e-9)) * 10 ** (-snr / 20)
        out[k] = np.clip(audio, -1, 1) * 32767.0
    return out


def pooled_embeddings(module, batch, lengths):
    """Mean and maximum of the embeddings whose window ends inside the clip or within
    0.4 s after it."""
    with torch.no_grad():
        rows = torch.cat([module(torch.from_numpy(batch[i:i + 64])) for i in range(0, len(batch), 64)])
    ends = frontend.CONTEXT + frontend.CHUNK * (np.arange(rows.shape[1]) + 10)  # each row's last sample
    start = frontend.CONTEXT + int(BEFORE * frontend.RATE)
    feats = []
    for k, length in enumerate(lengths):
        keep = (ends > start + 0.2 * frontend.RATE) & (ends <= start + length + 0.4 * frontend.RATE)
        r = rows[k][torch.from_numpy(keep)]
        feats.append(torch.cat([r.mean(dim=0), r.max(dim=0).values]).numpy())
    return np.stack(feats)


def pooled_logmel(logmel, batch, lengths):
    with torch.no_grad():
        mel = torch.cat([logmel(torch.from_numpy(batch[i:i + 64])) for i in range(0, len(batch), 64)])
    centres = np.arange(mel.shape[1]) * frontend.HOP + frontend.FFT // 2
    start = frontend.CONTEXT + int(BEFORE * frontend.RATE)
    feats = []
    for k, length in enumerate(lengths):
        keep = (centres >= start) & (centres < start + length)
        m = mel[k][torch.from_numpy(keep)]
        feats.append(torch.cat([m.mean(dim=0), m.max(dim=0).values]).numpy())
    return np.stack(feats)


def probe(x, y, train_rows, test_rows, steps=300):
    """Multinomial logistic regression (L2), standardised inputs: accuracy on test_rows."""
    torch.manual_seed(0)
    mean, std = x[train_rows].mean(axis=0), x[train_rows].std(axis=0) + 1e-6
    xt = torch.from_numpy(((x - mean) / std).astype(np.float32))
    yt = torch.from_numpy(y)
    w = torch.zeros(x.shape[1], len(CLASSES), requires_grad=True)
    b = torch.zeros(len(CLASSES), requires_grad=True)
    opt = torch.optim.LBFGS([w, b], max_iter=steps, line_search_fn="strong_wolfe")

    def closure():
        opt.zero_grad()
        loss = torch.nn.functional.cross_entropy(xt[train_rows] @ w + b, yt[train_rows]) + 1e-3 * (w ** 2).sum()
        loss.backward()
        return loss
    opt.step(closure)
    with torch.no_grad():
        guess = (xt[test_rows] @ w + b).argmax(dim=1)
    return float((guess == yt[test_rows]).float().mean())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("datadirs", nargs="+")
    ap.add_argument("--emb", required=True, help="a weights file of frontend.write_weights")
    ap.add_argument("--onnx", help="the ONNX copy's embedding_model.onnx, for comparison")
    ap.add_argument("--clips", type=int, default=300, help="per class")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--ours-only", action="store_true",
                    help="without the untrained front end and log-mel (the same clips give them the same figures)")
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    random.seed(0)
    rng = np.random.default_rng(0)
    items = clips(a.datadirs, a.clips, rng)
    y = np.array([c for c, _, _ in items], dtype=np.int64)
    back = np.array([held_back(v) for _, v, _ in items])
    train_rows, test_rows = np.nonzero(~back)[0], np.nonzero(back)[0]
    print(f"{len(items)} clips of {len({v for _, v, _ in items})} voices; probe trained on "
          f"{len(train_rows)}, judged on {len(test_rows)} of held-back voices; classes "
          + ", ".join(f"{CLASSES[c]} {int((y == c).sum())}" for c in range(len(CLASSES))), flush=True)
    corpus = encoder.Noises(a.datadirs[0], "valid")
    lengths = [len(x) for _, _, x in items]
    fronts = {"ours": frontend.read_weights(a.emb)}
    if a.onnx:
        fronts["onnx copy"] = frontend.load_onnx(a.onnx)
    if not a.ours_only:
        torch.manual_seed(0)
        fronts["untrained"] = frontend.Frontend(floor_dbfs=encoder.FLOOR_DBFS)
        fronts["untrained"].embedding = encoder.Student().folded()
    for condition, snr in (("clean", None), ("noise 10 dB", 10.0), ("noise 5 dB", 5.0)):
        batch = sounds(items, np.random.default_rng(1), corpus, snr)
        row = []
        for name, module in fronts.items():
            row.append(f"{name} {probe(pooled_embeddings(module.eval(), batch, lengths), y, train_rows, test_rows):.3f}")
        if not a.ours_only:
            mel = pooled_logmel(fronts["ours"].logmel, batch, lengths)
            row.append(f"log-mel {probe(mel, y, train_rows, test_rows):.3f}")
        print(f"{condition}: " + ", ".join(row), flush=True)


if __name__ == "__main__":
    main()
