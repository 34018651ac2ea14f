#!/usr/bin/python3
"""Phone posteriors of PocketSphinx's en-us acoustic model for every training utterance, a
second target for the network (distillation): that model was trained on recorded speech,
so its view of each frame carries what real voices sound like into the network's layers.

    teacher.py DATADIR [--jobs N]

For each set DATADIR/<set>.npz (the speech sets; not the effects) it writes
<set>.teacher.npy, float16 (frames, phones) per 10 ms frame of every utterance end to end,
and <set>.teacher-offsets.npy (N+1 frame indices). Every senone's score of every frame is
taken from the decoder's senone log (-compallsen), turned into a posterior over senones and
summed over the senones of each base phone, then averaged over three frames. Nothing of
PocketSphinx runs in Vocadeck."""

import argparse
import glob
import multiprocessing
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import train  # noqa: E402

MODEL = "/usr/share/pocketsphinx/model/en-us"
SETS = ["next", "previous", "thankyou", "near", "nearphrase", "neartalk", "talk", "recorded"]
# The decoder stores -log likelihoods in steps of 2^10 of its log base 1.0001.
NATS_PER_STEP = 1024 * np.log(1.0001)


def phone_map():
    """Base phone names and, per senone, the index of its base phone (senones are tied
    within a base phone)."""
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "mdef.txt")
        subprocess.run(["pocketsphinx_mdef_convert", "-text", f"{MODEL}/en-us/mdef", text],
                       check=True, capture_output=True)
        phones, owner = [], {}
        with open(text) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 10 and fields[-1] == "N":
                    if fields[0] not in phones:
                        phones.append(fields[0])
                    for s in fields[6:9]:
                        owner[int(s)] = phones.index(fields[0])
    senones = np.array([owner[i] for i in range(len(owner))])
    return phones, senones


_decoder = None
_logdir = None
_senones = None


def _start(senones, parent):
    global _decoder, _logdir, _senones
    from pocketsphinx import Decoder
    _logdir = tempfile.mkdtemp(dir=parent)
    _senones = senones
    c = Decoder.default_config()
    c.set_string("-hmm", f"{MODEL}/en-us")
    # The cheapest search: only the senone scores matter, and -compallsen scores them all.
    c.set_string("-keyphrase", "next")
    c.set_float("-kws_threshold", 1e-20)
    c.set_boolean("-compallsen", True)
    c.set_string("-senlogdir", _logdir)
    c.set_string("-logfn", os.devnull)
    # Every frame, silence too: the targets are aligned frame by frame with the audio.
    c.set_boolean("-remove_noise", False)
    c.set_boolean("-remove_silence", False)
    _decoder = Decoder(c)


def posteriors(clip):
    """(frames, phones) float32 for one int16 utterance."""
    phones = int(_senones.max()) + 1
    _decoder.start_utt()
    _decoder.process_raw(np.ascontiguousarray(clip, dtype="<i2").tobytes(), False, True)
    _decoder.end_utt()
    logs = glob.glob(os.path.join(_logdir, "*.sen"))
    with open(logs[0], "rb") as f:
        data = f.read()
    for path in logs:
        os.remove(path)
    body = data[data.index(b"endhdr\n") + 7 + 4:]  # the header, then a byte-order mark
    n = len(_senones)
    scores = np.frombuffer(body[: len(body) // (2 * (n + 1)) * 2 * (n + 1)], dtype="<i2")
    scores = scores.reshape(-1, n + 1)[:, 1:].astype(np.float32)
    if len(scores) == 0:
        return np.zeros((0, phones), dtype=np.float32)
    z = -scores * NATS_PER_STEP
    z -= z.max(axis=1, keepdims=True)
    p = np.exp(z)
    p /= p.sum(axis=1, keepdims=True)
    out = np.zeros((len(p), phones), dtype=np.float32)
    np.add.at(out.T, _senones, p.T)
    padded = np.concatenate([out[:1], out, out[-1:]])
    return (padded[:-2] + padded[1:-1] + padded[2:]) / 3


def _work(job):
    path, first, last = job
    audio, offsets = train.mapped(path)
    return [posteriors(audio[offsets[i]:offsets[i + 1]]).astype(np.float16)
            for i in range(first, last)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("datadir")
    ap.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    a = ap.parse_args()
    phones, senones = phone_map()
    with open(os.path.join(a.datadir, "teacher-phones.txt"), "w") as f:
        f.write(" ".join(phones) + "\n")
    with tempfile.TemporaryDirectory(prefix="senlog-") as logs, \
            multiprocessing.Pool(a.jobs, initializer=_start, initargs=(senones, logs)) as pool:
        for name in SETS:
            path = os.path.join(a.datadir, name + ".npz")
            out = os.path.join(a.datadir, name + ".teacher.npy")
            if not os.path.exists(path) or os.path.exists(out):
                continue
            count = len(train.mapped(path)[1]) - 1  # and plain copies that every job maps
            step = 100
            jobs = [(path, i, min(count, i + step)) for i in range(0, count, step)]
            parts = [p for chunk in pool.map(_work, jobs) for p in chunk]
            offsets = np.concatenate([[0], np.cumsum([len(p) for p in parts])]).astype(np.int64)
            np.save(os.path.join(a.datadir, name + ".teacher-offsets.npy"), offsets)
            np.save(out + ".part.npy", np.concatenate(parts))
            os.replace(out + ".part.npy", out)
            print(f"{name}: {count} utterances, {offsets[-1]} frames", flush=True)


if __name__ == "__main__":
    main()
