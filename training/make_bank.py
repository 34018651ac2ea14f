"""Makes the negative bank the custom words are learned against (WakeWords/custom-negatives.bank):
presenter talk and near-miss words from the training data (build/training/data/talk.npz and
near.npz, made by make_data.py from the training voices only) and steady noises, each put
through the channel the learned words go through (room, microphone, level, noise: a head
that told the bank from the words by how clean they sound would miss clean words), then
embedded by the program's own front end through build/tools/vocadeck-bank.

The bank names the front end it was made with (its checksum); the program refuses a bank
made with another. Remake it whenever the front end or its weights change:

    build/training/venv/bin/python training/make_bank.py --tool build/tools/vocadeck-bank

Every random choice has a fixed seed; the bank stays under 10 MB (one byte per value)."""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 16000


def segments(path, count, seconds, rng):
    """count stretches of about `seconds` from the utterances of an .npz set."""
    data = np.load(path, mmap_mode="r")
    audio, offsets = data["audio"], data["offsets"]
    picks = rng.choice(len(offsets) - 1, size=min(count, len(offsets) - 1), replace=False)
    for i in sorted(picks):
        a, b = int(offsets[i]), int(offsets[i + 1])
        n = b - a
        want = int(seconds * RATE * rng.uniform(0.7, 1.3))
        if n > want:
            a += int(rng.integers(0, n - want))
            b = a + want
        yield np.asarray(audio[a:b], dtype=np.int16)


def padded(clip, rng):
    """A short clip after 1.3 s of quiet room noise, so that every window of 16 embeddings
    ending in it is whole, and a little after it."""
    level = 10 ** rng.uniform(-4.2, -3.0) * 32768
    before = rng.normal(0, level, int(1.3 * RATE))
    after = rng.normal(0, level, int(0.3 * RATE))
    return np.concatenate([before, clip.astype(np.float64), after])


def noise(rng, seconds):
    n = int(seconds * RATE)
    kind = rng.integers(0, 6)
    w = rng.normal(0, 1, n)
    if kind == 0:
        s = w
    elif kind == 1:  # pink, by shaping white noise's spectrum
        f = np.fft.rfft(w)
        f[1:] /= np.sqrt(np.arange(1, len(f)))
        s = np.fft.irfft(f, n)
    elif kind == 2:  # brown
        s = np.cumsum(w)
        s -= np.convolve(s, np.ones(801) / 801, mode="same")
    elif kind == 3:  # mains hum with its harmonics
        t = np.arange(n) / RATE
        base = rng.choice([50.0, 60.0])
        s = sum(np.sin(2 * np.pi * base * h * t + rng.uniform(0, 6.3)) / h for h in range(1, 8))
        s = s + 0.05 * w
    elif kind == 4:  # clicks and knocks on a quiet floor
        s = 0.02 * w
        for _ in range(int(seconds * rng.uniform(1, 6))):
            at = int(rng.integers(0, n - 400))
            s[at:at + 400] += rng.normal(0, 1, 400) * np.exp(-np.arange(400) / 60.0) * 8
    else:  # near silence
        s = 0.01 * w
    s = s / (np.sqrt(np.mean(s ** 2)) + 1e-9)
    return s * 10 ** rng.uniform(-3.8, -1.2) * 32768


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--data", default=os.path.join(root, "build", "training", "data"),
                   help="where make_data.py's talk.npz and near.npz are")
    p.add_argument("--tool", default=os.path.join(root, "build", "tools", "vocadeck-bank"))
    p.add_argument("--out", default=os.path.join(root, "WakeWords", "custom-negatives.bank"))
    p.add_argument("--talk", type=int, default=800, help="stretches of talk (about 4 s)")
    p.add_argument("--near", type=int, default=2000, help="near-miss words and phrases")
    p.add_argument("--noise", type=int, default=250, help="noises (about 3 s)")
    p.add_argument("--front-end", help="a speech embedding's weights (.emb) in place of the "
                   "front end the program ships, to measure with")
    p.add_argument("--seed", type=int, default=7)
    a = p.parse_args()
    rng = np.random.default_rng(a.seed)
    clips = []
    clips += [c.astype(np.float64) for c in segments(os.path.join(a.data, "talk.npz"), a.talk, 4.0, rng)]
    clips += [padded(c, rng) for c in segments(os.path.join(a.data, "near.npz"), a.near, 10.0, rng)]
    clips += [noise(rng, rng.uniform(2.0, 4.0)) for _ in range(a.noise)]
    with tempfile.NamedTemporaryFile(suffix=".clips", delete=False) as f:
        f.write(b"vocadeck-clips 1\n")
        for c in clips:
            pcm = np.clip(np.round(c), -32768, 32767).astype("<i2")
            f.write(struct.pack("<I", len(pcm)))
            f.write(pcm.tobytes())
        name = f.name
    try:
        subprocess.run([a.tool, "--channel", name, a.out] + ([a.front_end] if a.front_end else []), check=True)
    finally:
        os.unlink(name)
    size = os.path.getsize(a.out)
    print(f"{a.out}: {size / 1e6:.1f} MB")
    if size > 10 * 1024 * 1024:
        sys.exit("the bank is larger than 10 MB: take fewer clips")


if __name__ == "__main__":
    main()
