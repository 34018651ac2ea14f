#!/usr/bin/python3
"""Labels clean utterances with what wav2vec2-base-960h (Apache-2.0, 960 hours of read
English) hears in them, as targets for the speech-embedding front end (encoder.py):

    teacher_w2v.py DATADIR... --out DIR [--jobs N --threads T] [--hours H]

For every labelled utterance of every DATADIR/<set>.npz, per 20 ms frame: the 8th
transformer layer's hidden state projected on its first 128 principal components (fitted
once on the first folder's speech, DIR/pca.npz) and the 32 letter log-posteriors of the
CTC head. DIR/<folder>-<set>.npz holds `hidden` (frames, 128) and `letters` (frames, 32),
float16, `offsets` (the frames of each labelled utterance), `index` (which utterances of
the set) and `pad` (samples of silence put before and after each utterance); it is an
uncompressed npz, so `members()` maps it into memory. An interrupted run keeps every
finished block of 200 utterances; a set whose sound changed is labelled again, and
natural.py's sets (those with a voices.txt) wait until whisper_check.py has checked them
(its dropped.txt).

The model comes by name from the Hugging Face cache through transformers and is run with
onnxruntime (exported once to DIR/wav2vec2-base-960h.onnx): Debian's PyTorch multiplies
matrices with the reference BLAS, some 20 times slower."""

import argparse
import multiprocessing
import os
import struct
import sys
import time
import zipfile

import numpy as np

MODEL = "facebook/wav2vec2-base-960h"
LAYER = 8          # hidden_states[8]: the output of the 8th of 12 transformer layers
COMPONENTS = 128
PAD = 3200         # 0.2 s of silence either side: the teacher labels the pauses too
LONGEST = 20 * 16000  # longer recordings are labelled over their first 20 s
BLOCK = 200        # utterances per resumable block
STRIDE = 320       # samples per teacher frame; frame t reads samples 320 t .. 320 t + 400
SPEECH = ("next", "previous", "thankyou", "near", "nearphrase", "recorded")  # all of them
TALK = ("talk", "neartalk")    # what the hours leave
SOUND_HOURS = 0.2  # effects and music: the front end must hear them too, a little
TALK_SHARE = 0.15  # of the hours, at least, for talk


def members(path):
    """The arrays of an uncompressed .npz, mapped into memory (np.load maps only .npy)."""
    out = {}
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            if info.compress_type != zipfile.ZIP_STORED:
                raise ValueError(f"{path}: {info.filename} is compressed")
            f.seek(info.header_offset)
            name_len, extra_len = struct.unpack("<HH", f.read(30)[26:30])
            f.seek(info.header_offset + 30 + name_len + extra_len)
            version = np.lib.format.read_magic(f)
            shape, fortran, dtype = np.lib.format._read_array_header(f, version)
            key = info.filename[:-4]
            if shape == ():
                out[key] = np.load(path)[key]
            else:
                out[key] = np.memmap(path, dtype=dtype, mode="r", shape=shape, offset=f.tell(),
                                     order="F" if fortran else "C")
    return out


def frames_of(samples):
    return (samples - 400) // STRIDE + 1


def padded(clip):
    """An utterance as the teacher hears it: normalised as its processor does, then 0.2 s of
    silence either side."""
    x = np.asarray(clip[:LONGEST], dtype=np.float32) / 32768.0
    x = (x - x.mean()) / np.sqrt(x.var() + 1e-7)
    return np.concatenate([np.zeros(PAD, np.float32), x, np.zeros(PAD, np.float32)])


def export(path):
    """wav2vec2 from the Hugging Face cache as an ONNX graph with two outputs: the letter
    logits and the chosen layer's hidden states."""
    import torch
    from transformers import Wav2Vec2ForCTC

    model = Wav2Vec2ForCTC.from_pretrained(MODEL).eval()

    class Two(torch.nn.Module):
        def __init__(self, m):
            super().__init__()
            self.m = m

        def forward(self, x):
            out = self.m(x, output_hidden_states=True)
            return out.logits, out.hidden_states[LAYER]

    part = path + ".part"
    torch.onnx.export(Two(model), (torch.randn(1, 16000),), part, input_names=["audio"],
                      output_names=["logits", "hidden"], opset_version=14,
                      dynamic_axes={"audio": {1: "n"}, "logits": {1: "t"}, "hidden": {1: "t"}})
    os.replace(part, path)


SESSION = None


def start_worker(model, threads):
    global SESSION
    import onnxruntime as ort
    options = ort.SessionOptions()
    options.intra_op_num_threads = threads
    options.inter_op_num_threads = 1
    options.enable_cpu_mem_arena = False  # the arena keeps the longest utterance's memory
    SESSION = ort.InferenceSession(model, options, providers=["CPUExecutionProvider"])


def hear(clip):
    """-> (letter log-posteriors (t, 32), hidden states (t, 768)) of one utterance."""
    logits, hidden = SESSION.run(None, {"audio": padded(clip)[None]})
    logits = logits[0].astype(np.float64)
    top = logits.max(axis=1, keepdims=True)
    letters = logits - top - np.log(np.exp(logits - top).sum(axis=1, keepdims=True))
    return letters.astype(np.float32), hidden[0]


def label_block(task):
    path, indices, pca = task
    data = members(path)
    audio, offsets = data["audio"], data["offsets"]
    mean, scale, basis = pca
    hidden, letters, counts = [], [], []
    started = time.time()
    seconds = 0.0
    for i in indices:
        clip = audio[offsets[i]:offsets[i + 1]]
        lp, h = hear(clip)
        hidden.append((((h - mean) * scale) @ basis).astype(np.float16))
        letters.append(lp.astype(np.float16))
        counts.append(len(lp))
        seconds += min(len(clip), LONGEST) / 16000
    return (np.concatenate(hidden), np.concatenate(letters), np.array(counts),
            seconds, time.time() - started)


def fit_pca(folder, path, per_set=100):
    """Principal components of the chosen layer over a sample of the folder's speech,
    each dimension standardised first."""
    rng = np.random.default_rng(8)
    rows = []
    for name in SPEECH + TALK:
        source = os.path.join(folder, name + ".npz")
        if not os.path.exists(source):
            continue
        data = members(source)
        n = len(data["offsets"]) - 1
        for i in rng.choice(n, min(per_set, n), replace=False):
            rows.append(hear(data["audio"][data["offsets"][i]:data["offsets"][i + 1]])[1])
    x = np.concatenate(rows)
    x = x[rng.choice(len(x), min(len(x), 30000), replace=False)].astype(np.float64)
    mean = x.mean(axis=0)
    scale = 1.0 / (x.std(axis=0) + 1e-6)
    values, vectors = np.linalg.eigh(np.cov(((x - mean) * scale).T))
    order = np.argsort(values)[::-1]
    values, vectors = values[order], vectors[:, order[:COMPONENTS]]
    np.savez(path + ".part.npz", mean=mean.astype(np.float32), scale=scale.astype(np.float32),
             basis=vectors.astype(np.float32), variance=values.astype(np.float32),
             frames=np.array(len(x)))
    os.replace(path + ".part.npz", path)
    print(f"pca: {len(x)} frames, the first {COMPONENTS} components hold "
          f"{values[:COMPONENTS].sum() / values.sum():.3f} of the variance", flush=True)


def plan(folders, hours):
    """How many utterances of each set to label: a little of the effects, at least
    TALK_SHARE of the hours of talk, the same share of every command, near-miss and
    recording set with the rest, and to talk what they leave (everything when the hours
    are enough). -> [(folder, set, path, count, order, hours)]"""
    sets = []
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if name.endswith(".npz") and not name.endswith(".part.npz"):
                path = os.path.join(folder, name)
                if (os.path.exists(path[:-4] + ".voices.txt")
                        and not os.path.exists(path[:-4] + ".dropped.txt")):
                    print(f"{path}: not labelled until whisper_check.py has checked it", flush=True)
                    continue
                lengths = np.minimum(np.diff(members(path)["offsets"]), LONGEST)
                sets.append((folder, name[:-4], path, lengths.sum() / 16000 / 3600))
    budget = hours if hours else float("inf")
    share = {}
    # Effects first (a little), talk its share of the hours, the rest the other speech.
    left = budget
    for s in sets:
        if s[1] not in SPEECH + TALK:
            share[s[2]] = min(1.0, min(SOUND_HOURS, left) / max(s[3], 1e-9))
            left -= share[s[2]] * s[3]
    talk = [s for s in sets if s[1] in TALK]
    speech = sum(s[3] for s in sets if s[1] in SPEECH)
    for s in talk:
        share[s[2]] = min(1.0, TALK_SHARE * left / len(talk) / max(s[3], 1e-9))
    rest = left - sum(share[s[2]] * s[3] for s in talk)
    for s in sets:
        if s[1] in SPEECH:
            share[s[2]] = min(1.0, rest / max(speech, 1e-9))
    rest -= sum(share[s[2]] * s[3] for s in sets if s[1] in SPEECH)
    for s in talk:  # what the other speech leaves, to talk
        share[s[2]] = min(1.0, share[s[2]] + max(0.0, rest) / len(talk) / max(s[3], 1e-9))
    out = []
    for folder, kind, path, total in sets:
        lengths = np.minimum(np.diff(members(path)["offsets"]), LONGEST)
        # A fixed order per set: a larger share labels more of the same order.
        order = np.random.default_rng(list(kind.encode())).permutation(len(lengths))
        count = int(round(share[path] * len(lengths)))
        out.append((folder, kind, path, count, order, lengths[order[:count]].sum() / 16000 / 3600))
    return out


def target_path(out, folder, kind):
    return os.path.join(out, f"{os.path.basename(os.path.normpath(folder))}-{kind}.npz")


def fingerprint(path):
    offsets = members(path)["offsets"]
    return np.array([len(offsets) - 1, int(offsets[-1])], dtype=np.int64)


def current(target, source, count):
    if not os.path.exists(target):
        return False
    data = members(target)
    return (np.array_equal(data["source"], fingerprint(source)) and len(data["index"]) >= count
            and int(data["layer"]) == LAYER)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("datadirs", nargs="+")
    ap.add_argument("--out", required=True)
    ap.add_argument("--jobs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--hours", type=float, default=0.0, help="hours of sound to label (0: all)")
    a = ap.parse_args()
    os.makedirs(os.path.join(a.out, "parts"), exist_ok=True)
    model = os.path.join(a.out, "wav2vec2-base-960h.onnx")
    if not os.path.exists(model):
        export(model)
    pca_path = os.path.join(a.out, "pca.npz")
    if not os.path.exists(pca_path):
        start_worker(model, a.jobs * a.threads)
        fit_pca(a.datadirs[0], pca_path)
    pca = np.load(pca_path)
    pca = (pca["mean"], pca["scale"], pca["basis"])

    work = []
    for folder, kind, path, count, order, hours in plan(a.datadirs, a.hours):
        target = target_path(a.out, folder, kind)
        print(f"{os.path.basename(os.path.normpath(folder))}-{kind}: {count} of {len(order)} "
              f"utterances, {hours:.2f} h{' (done)' if current(target, path, count) else ''}",
              flush=True)
        if count and not current(target, path, count):
            work.append((folder, kind, path, order[:count]))
    # Blocks of every set in turn, so that a run stopped early has some of each.
    tasks = []
    for b in range(max((len(w[3]) + BLOCK - 1) // BLOCK for w in work) if work else 0):
        for folder, kind, path, chosen in work:
            indices = np.sort(chosen[b * BLOCK:(b + 1) * BLOCK])
            if len(indices):
                tasks.append((folder, kind, path, b, indices))

    def part_name(folder, kind, b):
        stem = os.path.basename(target_path(a.out, folder, kind))[:-4]
        return os.path.join(a.out, "parts", f"{stem}.{b}.npz")

    def part_ok(name, path, indices):
        if not os.path.exists(name):
            return False
        d = np.load(name)
        return np.array_equal(d["index"], indices) and np.array_equal(d["source"], fingerprint(path))
    todo = [t for t in tasks if not part_ok(part_name(t[0], t[1], t[3]), t[2], t[4])]
    print(f"{len(todo)} of {len(tasks)} blocks to label with {a.jobs} processes of "
          f"{a.threads} threads", flush=True)
    started = time.time()
    heard = spent = 0.0
    # Spawned, not forked: a fork of a process whose onnxruntime threads ran crashes.
    with multiprocessing.get_context("spawn").Pool(a.jobs, start_worker, (model, a.threads)) as pool:
        results = pool.imap(label_block, [(t[2], t[4], pca) for t in todo])
        for n, (t, (hidden, letters, counts, seconds, took)) in enumerate(zip(todo, results)):
            folder, kind, path, b, indices = t
            name = part_name(folder, kind, b)
            np.savez(name + ".part.npz", hidden=hidden, letters=letters, counts=counts,
                     index=indices, source=fingerprint(path))
            os.replace(name + ".part.npz", name)
            heard += seconds
            spent += took
            wall = time.time() - started
            print(f"block {n + 1}/{len(todo)} ({kind} {b}): {heard / 3600:.2f} h of sound in "
                  f"{wall / 60:.1f} min, real-time factor {spent / heard:.4f} per process, "
                  f"{wall / heard:.4f} for all", flush=True)
    # Join each set's blocks into its file.
    for folder, kind, path, chosen in work:
        names = [part_name(folder, kind, b) for b in range((len(chosen) + BLOCK - 1) // BLOCK)]
        parts = [np.load(n) for n in names]
        counts = np.concatenate([p["counts"] for p in parts])
        target = target_path(a.out, folder, kind)
        np.savez(target + ".part.npz",
                 hidden=np.concatenate([p["hidden"] for p in parts]),
                 letters=np.concatenate([p["letters"] for p in parts]),
                 offsets=np.concatenate([[0], np.cumsum(counts)]).astype(np.int64),
                 index=np.concatenate([p["index"] for p in parts]).astype(np.int64),
                 pad=np.array(PAD), layer=np.array(LAYER), source=fingerprint(path))
        os.replace(target + ".part.npz", target)
        for n in names:
            os.remove(n)
        print(f"{os.path.basename(target)}: {len(counts)} utterances, {counts.sum()} frames",
              flush=True)


if __name__ == "__main__":
    main()
