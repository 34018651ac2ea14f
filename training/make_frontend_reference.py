#!/usr/bin/python3
"""Writes the fixtures of the C++ front end's tests: a speech-embedding front end with
random weights (the real layers, fewer channels), with and without a noise floor; a small
random detector on its embeddings (`features embedding`); and what frontend.py gives for
zeros, dither and speech:

    make_frontend_reference.py FIXTURE_DIR

FIXTURE_DIR is tests/fixtures/wake (it reads nextslideplease.raw there). Writes
frontend.emb, frontend-nofloor.emb, their .embeddings (one line per embedding: the sound's
name, then its 96 values), reference-embedding.kws on frontend.emb and its .scores (one
line of smoothed scores per embedding of the speech)."""

import os
import sys

import numpy as np
import torch
import torch.nn.functional as F

import frontend
import weightsfile

WIDTHS = (4, 6, 8, 8, 8)
SMOOTH = 2
# The detector: in, out, kernel, dilation, activation, kind.
HEAD = [(96, 8, 3, 1, "relu", "plain"), (8, 8, 3, 2, "relu", "residual"), (8, 4, 1, 1, "none", "plain")]


def dither(n):
    """Small deterministic noise, the same as the C++ test's."""
    out = np.zeros(n, dtype=np.int16)
    state = 12345
    for i in range(n):
        state = (state * 1664525 + 1013904223) % 2**32
        out[i] = (state >> 16) % 5 - 2
    return out


def sounds(fixtures):
    speech = np.fromfile(os.path.join(fixtures, "nextslideplease.raw"), "<i2")
    return {
        "zeros": np.zeros(16000, dtype=np.int16),
        "dither": dither(16000),
        "speech": np.concatenate([speech, np.zeros(8000, dtype=np.int16)]),
    }


def random_frontend(seed, floor):
    torch.manual_seed(seed)
    module = frontend.Frontend(WIDTHS, floor_dbfs=floor, origin="random weights, seed 3",
                               licence="none: test data")
    with torch.no_grad():
        for conv in module.embedding.convs:
            fan_in = conv.weight[0].numel()
            conv.weight.uniform_(-1.0, 1.0).mul_((6.0 / fan_in) ** 0.5)
            conv.bias.uniform_(-0.2, 0.2)
    return module.eval()


def write_head(path, front_name, mean, scale, layers):
    lines = ["vocadeck-kws-net 1", "recipe reference-embedding",
             "labels other next previous thankyou", f"features embedding {front_name}",
             f"smooth {SMOOTH}", "tensor mean 96", "tensor scale 96"]
    tensors = [mean, scale]
    for (cin, cout, k, d, act, kind), (w, b) in zip(HEAD, layers):
        lines.append(f"layer conv {cin} {cout} {k} {d} {act} {kind}")
        tensors += [w, b]
    weightsfile.write(path, lines, tensors)


def head_scores(embeddings, silence, mean, scale, layers):
    """Smoothed scores per embedding, with silence heard for ever before the first."""
    prefix = 32
    x = np.concatenate([np.repeat(silence[None], prefix, 0), embeddings])
    x = torch.from_numpy(((x - mean) * scale).T[None].astype(np.float32))
    for (cin, cout, k, d, act, kind), (w, b) in zip(HEAD, layers):
        y = F.conv1d(F.pad(x, ((k - 1) * d, 0)), torch.from_numpy(w), torch.from_numpy(b), dilation=d)
        if act == "relu":
            y = torch.relu(y)
        x = x + y if kind == "residual" else y
    p = torch.softmax(x, dim=1)
    s = F.avg_pool1d(F.pad(p, (SMOOTH - 1, 0)), SMOOTH, stride=1)[0].T.numpy()
    return s[prefix:]


def main():
    fixtures = sys.argv[1]
    clips = sounds(fixtures)
    for name, floor in (("frontend", -81.0), ("frontend-nofloor", None)):
        module = random_frontend(3, floor)
        frontend.write_weights(os.path.join(fixtures, name + ".emb"), module)
        with open(os.path.join(fixtures, name + ".embeddings"), "w") as f:
            for sound, samples in clips.items():
                for e in frontend.embed(samples, module):
                    f.write(sound + " " + " ".join(f"{v:.7g}" for v in e) + "\n")
        if floor is not None:
            rng = np.random.default_rng(4)
            speech = frontend.embed(clips["speech"], module)
            mean = speech.mean(0).astype(np.float32)
            scale = (1.0 / (speech.std(0) + 1e-3)).astype(np.float32)
            layers = []
            for cin, cout, k, d, act, kind in HEAD:
                bound = (3.0 / (cin * k)) ** 0.5
                layers.append((rng.uniform(-bound, bound, (cout, cin, k)).astype(np.float32),
                               rng.uniform(-0.3, 0.3, cout).astype(np.float32)))
            write_head(os.path.join(fixtures, "reference-embedding.kws"), name + ".emb", mean, scale, layers)
            scores = head_scores(speech, frontend.silence_embedding(module), mean, scale, layers)
            np.savetxt(os.path.join(fixtures, "reference-embedding.scores"), scores, fmt="%.6f")


if __name__ == "__main__":
    main()
