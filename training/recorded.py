#!/usr/bin/python3
"""Recorded human speech and real sounds from Debian packages (tuxpaint-stamps-default,
ktuberling-data, klettres-data, hedgewars-data, codec2-examples, pocketsphinx-testdata),
never holding a command: negatives for training, and held-out speakers for judging.

    recorded.py OUTDIR [--jobs N]

writes OUTDIR/recorded.npz (speech) and OUTDIR/sound.npz (effects and music), each with
`audio` and `offsets` like make_data.py's sets, from the training part only. Files are
grouped by speaker (a language's descriptions, a voice pack, a recording); every third
group is held out (`files("heldout")`), for make_heldout.py."""

import argparse
import glob
import multiprocessing
import os
import re
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel  # noqa: E402

RATE = 16000
LONGEST_S = 30.0
CODEC_SHARE = 0.3
NOT_SPEECH = re.compile(r"sine|test|datac|700d|qam|octave|out\d|in8|cq_ref")


def _sources():
    """(path, kind, group, raw sample rate or 0) of every usable file."""
    out = []
    for f in glob.glob("/usr/share/tuxpaint/stamps/**/*.*", recursive=True):
        if not f.endswith((".ogg", ".wav")):
            continue
        m = re.search(r"_desc(?:_([A-Za-z_]+))?\.", os.path.basename(f))
        if m:
            out.append((f, "speech", "tuxpaint-" + (m.group(1) or "en"), 0))
        else:
            out.append((f, "sound", "tuxpaint-effects", 0))
    for f in glob.glob("/usr/share/ktuberling/sounds/*/*.*"):
        if f.endswith((".ogg", ".wav")):
            out.append((f, "speech", "ktuberling-" + f.split("/")[-2], 0))
    for f in glob.glob("/usr/share/klettres/*/*/*.*"):
        if f.endswith((".ogg", ".wav")):
            out.append((f, "speech", "klettres-" + f.split("/")[-3], 0))
    base = "/usr/share/games/hedgewars/Data"
    for f in glob.glob(base + "/Sounds/voices/*/*.ogg"):
        out.append((f, "speech", "hedgewars-" + f.split("/")[-2], 0))
    for f in glob.glob(base + "/Sounds/*.ogg") + glob.glob(base + "/Music/*.ogg"):
        out.append((f, "sound", "hedgewars-" + f.split("/")[-2], 0))
    for f in glob.glob("/usr/share/codec2/wav/*.wav") + glob.glob("/usr/share/codec2/raw/*.raw"):
        stem = os.path.basename(f).rsplit(".", 1)[0]
        if NOT_SPEECH.search(stem):
            continue
        # The raw files are 8 kHz, the same recordings as the wav files of their name.
        speaker = re.sub(r"^([fm])(orig|\d+)$", r"\1", re.sub(r"(_.*|\d[a-z]?)$", "", stem))
        out.append((f, "speech", "codec2-" + speaker, 8000 if f.endswith(".raw") else 0))
    for f in glob.glob("/usr/share/pocketsphinx/test/data/**/*.*", recursive=True):
        if f.endswith((".wav", ".raw")):
            group = f.split("/")[-2] if "/data/" + f.split("/")[-2] in f else "data"
            out.append((f, "speech", "pocketsphinx-" + group, 16000 if f.endswith(".raw") else 0))
    return sorted(out)


def files(part):
    """The sources of one part, "train" or "heldout": every third speaker group of each
    package is held out (effects and music are only for training)."""
    srcs = _sources()
    groups = {}
    for _, kind, group, _ in srcs:
        if kind == "speech":
            groups.setdefault(group.split("-")[0], set()).add(group)
    held = set()
    for pkg, gs in groups.items():
        ordered = sorted(gs)
        held |= set(ordered[1::3]) if len(ordered) > 1 else set()
    if part == "heldout":
        return [s for s in srcs if s[2] in held]
    return [s for s in srcs if s[2] not in held]


def load(path, raw_rate=0):
    """A file as float32 samples at 16 kHz mono, at most LONGEST_S seconds."""
    cmd = ["ffmpeg", "-loglevel", "error"]
    if raw_rate:
        cmd += ["-f", "s16le", "-ar", str(raw_rate), "-ac", "1"]
    cmd += ["-i", path, "-t", str(LONGEST_S), "-f", "s16le", "-ar", str(RATE), "-ac", "1", "-"]
    try:
        out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    except subprocess.CalledProcessError:
        return np.zeros(0, dtype=np.int16)
    return np.frombuffer(out, dtype="<i2").astype(np.int16)


def _job(args):
    index, (path, _kind, _group, raw) = args
    x = load(path, raw)
    rng = np.random.default_rng([index, 17])
    if len(x) > RATE // 10 and rng.random() < CODEC_SHARE:
        x = channel.codec(x, rng)
    return x


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    train = files("train")
    with multiprocessing.Pool(a.jobs) as pool:
        for kind, name in (("speech", "recorded"), ("sound", "sound")):
            path = os.path.join(a.outdir, name + ".npz")
            if os.path.exists(path):
                continue
            chosen = [s for s in train if s[1] == kind]
            clips = [c for c in pool.map(_job, list(enumerate(chosen)), chunksize=16)
                     if len(c) > RATE // 10]
            offsets = np.cumsum([0] + [len(c) for c in clips])
            np.savez(path + ".part.npz", audio=np.concatenate(clips), offsets=offsets)
            os.replace(path + ".part.npz", path)
            print(f"{name}: {len(clips)} files, {offsets[-1] / RATE / 60:.1f} min", flush=True)


if __name__ == "__main__":
    main()
