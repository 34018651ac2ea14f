#!/usr/bin/python3
"""Heads over the speech-embedding front end (frontend.py): a small causal network over the
last 1-2 s of 96-value embeddings (one every 80 ms) that scores other, next, previous and
thank you, trained from the front end's embeddings of train.py's examples, computed once
and kept on disk.

    head.py cache FRONTEND --data DIR[,DIR...] [--examples N] [--jobs 4]
    head.py train FRONTEND OUT.kws --data DIR[,DIR...] [--channels 128] [--dilations 2 4]
    head.py judge MODEL [MODEL...] --manifest MANIFEST.csv [...] [--threshold T ...]

FRONTEND is the front end's weights file (frontend.read_weights) or the ONNX copy of an
embedding graph (frontend.load_onnx). The embeddings of the examples live in
WORK/heads/<front end's sha256>/<folders>/ as memory-mapped .npy chunks: an interrupted run
keeps the chunks it finished. Labels are per embedding frame: a command's on the frames
that end 120-380 ms after its end (a phrase's end), not scored around that, "other"
inside a command phrase and everywhere else (as train.py's per feature frame).
`judge` scores heads (their .pt) or a log-mel network's .kws on manifests laid out like
the benchmark's, with the engine's decision rule (wakeengine.cpp)."""

import argparse
import csv
import hashlib
import math
import multiprocessing
import os
import shutil
import subprocess
import sys
import time
from collections import defaultdict

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evaluate  # noqa: E402
import frontend  # noqa: E402
import kwsnet  # noqa: E402
import make_data  # noqa: E402
import texts  # noqa: E402
import train  # noqa: E402
import weightsfile  # noqa: E402

RATE = 16000
HOP = 1280          # samples per embedding
DIMS = 96
LABELS = kwsnet.LABELS
COMMANDS = train.COMMANDS
LEAD_S = 1.0        # sound before train.py's 3 s, so that the head has heard some before its first label
CHUNK = 250         # examples per cached chunk
RECIPE = 1
WORK = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build", "training")
SETS = COMMANDS + ["near", "nearphrase", "neartalk", "talk", "recorded", "sound"]


# ---------------------------------------------------------------- the front end

def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class FrontEnd:
    """The frozen front end: 16 kHz sound in [-1, 1) to one embedding every HOP samples,
    silence before the sound (as after the engine's reset): embedding j is heard when
    sample HOP (j + 1) has come."""

    def __init__(self, path):
        self.path = os.path.abspath(path)
        self.sha = sha(path)
        self.module = frontend.load_onnx(path) if path.endswith(".onnx") else frontend.read_weights(path)
        self.module.eval()
        self.pad = frontend.silence_samples(self.module)

    @staticmethod
    def ends(samples):
        """The times (s) where the embeddings of `samples` samples of sound are heard."""
        return (np.arange(samples // HOP) + 1) * HOP / RATE

    def __call__(self, audio):  # (B, samples) float32 numpy -> (B, samples // HOP, 96) float32
        with torch.no_grad():
            x = torch.from_numpy(np.ascontiguousarray(audio, dtype=np.float32)) * 32768.0
            x = torch.cat([torch.zeros(len(x), self.pad), x], dim=1)
            return self.module(x).numpy()

    def silence(self):
        return frontend.silence_embedding(self.module)

    def long(self, audio, rows=750):
        """The embeddings of a long sound, a minute at a time: the same as all at once
        (each piece is read with the 9 chunks and the context before it)."""
        x = torch.from_numpy(np.ascontiguousarray(audio, dtype=np.float32)) * 32768.0
        x = torch.cat([torch.zeros(self.pad), x])
        total = (len(x) - self.pad) // HOP
        out = []
        with torch.no_grad():
            for r0 in range(0, total, rows):
                r1 = min(total, r0 + rows)
                out.append(self.module(x[None, HOP * r0:HOP * r1 + self.pad])[0].numpy())
        return np.concatenate(out) if out else np.zeros((0, DIMS), dtype=np.float32)


# ---------------------------------------------------------------- the examples

def mapped(path, into):
    """A set's audio and offsets as plain .npy copies in our own folder, mapped into memory
    (train.mapped writes them beside the set, in a folder others write)."""
    arrays = []
    stem = os.path.basename(os.path.dirname(os.path.abspath(path))) + "-" + os.path.basename(path)[:-4]
    for key in ("audio", "offsets"):
        copy = os.path.join(into, f"{stem}.{key}.npy")
        if not os.path.exists(copy) or os.path.getmtime(copy) < os.path.getmtime(path):
            os.makedirs(into, exist_ok=True)
            part = f"{copy}.{os.getpid()}.npy"
            np.save(part, np.load(path)[key])
            os.replace(part, copy)
        arrays.append(np.load(copy, mmap_mode="r"))
    return arrays


def phrases(datadir, name, count):
    """Which command utterances of a set are phrases: from its texts where it has them
    (natural.py's), else make_data's draw."""
    listed = os.path.join(datadir, name + ".texts.txt")
    if os.path.exists(listed):
        with open(listed) as f:
            said = [line.rstrip("\n") for line in f]
        if len(said) == count:
            return [text in texts.PHRASES[name] for text in said]
        print(f"head.py: {listed} names {len(said)} utterances, the set holds {count}", flush=True)
    return [make_data.is_phrase(name, i) for i in range(count)]


class Corpus(train.Corpus):
    """train.py's corpus over several data folders: each set is the folders' sets joined,
    or, with `share` ({folder's name: share of the draws}), a set that several folders
    hold is drawn from each by its share (the folders not named share the rest)."""

    def __init__(self, datadirs, part, into, share=None):
        self.sets, self.phrase, self.first, self.teacher, self.last = {}, {}, {}, {}, None
        self.parts, self.share = {}, share or {}
        for name in SETS:
            clips, flags = [], []
            for d in datadirs:
                path = os.path.join(d, name + ".npz")
                if not os.path.exists(path):
                    continue
                audio, offsets = mapped(path, into)
                n = len(offsets) - 1
                cut = int(n * (1 - train.HELD_OUT))
                keep = range(cut) if part == "train" else range(cut, n)
                flag = phrases(d, name, n) if name in COMMANDS else [False] * n
                these = [audio[offsets[i]:offsets[i + 1]] for i in keep]
                self.parts.setdefault(name, []).append(
                    (os.path.basename(os.path.normpath(d)), these, [flag[i] for i in keep]))
                clips += these
                flags += [flag[i] for i in keep]
            if clips:
                self.sets[name] = clips
                self.phrase[name] = flags
                self.first[name] = 0

    def pick(self, rng, name, with_flag=False):
        parts = self.parts.get(name, [])
        if not self.share or len(parts) < 2:  # the folders' sets as one, as train.py drew them
            clips = self.sets[name]
            i = rng.integers(len(clips))
            self.last = (name, self.first[name] + int(i))
            x = clips[i].astype(np.float32) / 32768.0
            return (x, self.phrase[name][i]) if with_flag else x
        named = sum(self.share.get(p[0], 0.0) for p in parts)
        others = sum(1 for p in parts if p[0] not in self.share)
        w = np.array([self.share[p[0]] if p[0] in self.share else max(0.0, 1 - named) / others
                      for p in parts])
        _, clips, flags = parts[int(rng.choice(len(parts), p=w / w.sum()))]
        i = rng.integers(len(clips))
        self.last = (name, int(i))
        x = clips[i].astype(np.float32) / 32768.0
        return (x, flags[i]) if with_flag else x


def folder_tag(datadirs, share=None):
    tag = "+".join(os.path.basename(os.path.normpath(d)) for d in datadirs)
    return tag + "".join(f"@{k}={v:g}" for k, v in sorted((share or {}).items()))


def shares(text):
    """'natural=0.5' -> {'natural': 0.5}"""
    out = {}
    for part in (text or "").split(","):
        if part:
            k, v = part.split("=")
            out[k] = float(v)
    return out


_worker = {}


def _start(front, datadirs, into, part, share):
    torch.set_num_threads(1)
    _worker["front"] = FrontEnd(front)
    _worker["corpus"] = Corpus(datadirs, part, into, share)


def _chunk(job):
    """Makes one chunk of examples and their embeddings, written atomically."""
    out, seed, index, count, stages, onset = job
    front, corpus = _worker["front"], _worker["corpus"]
    rng = np.random.default_rng([seed, index])
    samples = train.SAMPLES + int(round(LEAD_S * RATE))
    ends = front.ends(samples)
    audio = np.zeros((count, samples), dtype=np.float32)
    labels = np.zeros((count, len(ends)), dtype=np.int8)
    for i in range(count):
        train.STAGE = int(rng.choice(stages))
        if train.STAGE != 1 and "nearphrase" not in corpus.sets:
            train.STAGE = 1
        x, y, *_ = train.example(rng, corpus, lead=LEAD_S, ends=ends)
        if rng.random() < onset:
            # Sound that starts from digital silence, as a file or a run does after the
            # engine's reset: a command may come half a second after the start.
            zone = np.nonzero(y == -100)[0]
            if y.max() > 0 and len(zone):
                cut = ends[zone[0]] - HOP / RATE - 0.1 - rng.uniform(0.25, 0.75)
            else:
                cut = rng.uniform(0.0, samples / RATE - 0.5)
            x[:max(0, int(cut * RATE))] = 0.0
        audio[i], labels[i] = x, y
    emb = np.concatenate([front(audio[i:i + 25]) for i in range(0, count, 25)])
    for key, array in (("emb", emb.astype(np.float16)), ("lab", labels)):
        path = f"{out}.{key}.npy"
        np.save(path + ".part.npy", array)
        os.replace(path + ".part.npy", path)
    return index


def cache_dir(front, datadirs, share=None):
    return os.path.join(WORK, "heads", front.sha[:16], folder_tag(datadirs, share))


def cache(a):
    front = FrontEnd(a.frontend)
    datadirs = a.data.split(",")
    share = shares(a.share)
    into = cache_dir(front, datadirs, share) + (f"-onset{a.onset:g}" if a.onset else "")
    os.makedirs(into, exist_ok=True)
    np.save(os.path.join(into, "silence.npy"), front.silence())
    mapped_dir = os.path.join(WORK, "heads", "mapped")
    for d in datadirs:  # map every set once before the workers start
        for name in SETS:
            if os.path.exists(os.path.join(d, name + ".npz")):
                mapped(os.path.join(d, name + ".npz"), mapped_dir)
    for part, total, seed in (("valid", a.valid, a.seed + 1000), ("train", a.examples, a.seed)):
        jobs = []
        for index in range(math.ceil(total / CHUNK)):
            out = os.path.join(into, f"{part}-{index:04d}")
            if not os.path.exists(out + ".lab.npy"):
                jobs.append((out, seed, index, min(CHUNK, total - index * CHUNK), a.stages, a.onset))
        t0 = time.time()
        print(f"{part}: {len(jobs)} chunks of {CHUNK} to make in {into}", flush=True)
        with multiprocessing.get_context("fork").Pool(
                a.jobs, initializer=_start, initargs=(a.frontend, datadirs, mapped_dir, part, share)) as pool:
            for done, index in enumerate(pool.imap_unordered(_chunk, jobs), 1):
                if done % 10 == 0 or done == len(jobs):
                    print(f"  {part}: {done}/{len(jobs)} chunks ({time.time() - t0:.0f} s)", flush=True)


def load_cache(dirs, part, limit=None):
    embs, labs = [], []
    for d in dirs:
        names = sorted(n for n in os.listdir(d) if n.startswith(part + "-") and n.endswith(".lab.npy"))
        if limit and part == "train":
            names = names[:math.ceil(limit / CHUNK)]
        for n in names:
            labs.append(np.load(os.path.join(d, n)))
            embs.append(np.load(os.path.join(d, n.replace(".lab.", ".emb.")), mmap_mode="r"))
    if not labs:
        sys.exit(f"head.py: no {part} examples in {', '.join(dirs)}: run head.py cache first")
    return np.concatenate(embs), np.concatenate(labs).astype(np.int64)


# ---------------------------------------------------------------- the head

class Head(nn.Module):
    """Causal convolutions over embeddings: a first layer, residual layers, four scores.
    Its input comes with receptive_field() - 1 frames of the past before the first frame
    it scores (the embedding of silence at the start, as the engine's reset does)."""

    def __init__(self, channels=128, dilations=(2, 4), kernel=3, first_kernel=3, dropout=0.0):
        super().__init__()
        self.dropout = dropout
        self.register_buffer("mean", torch.zeros(DIMS))
        self.register_buffer("scale", torch.ones(DIMS))
        self.register_buffer("silence", torch.zeros(DIMS))
        self.first = nn.Conv1d(DIMS, channels, first_kernel)
        self.first_bn = nn.BatchNorm1d(channels)
        self.blocks = nn.ModuleList(nn.Conv1d(channels, channels, kernel, dilation=d) for d in dilations)
        self.bns = nn.ModuleList(nn.BatchNorm1d(channels) for _ in dilations)
        self.head = nn.Conv1d(channels, len(LABELS), 1)
        self.dilations = tuple(dilations)
        self.kernel, self.first_kernel = kernel, first_kernel

    def receptive_field(self):
        return self.first_kernel + sum((self.kernel - 1) * d for d in self.dilations)

    def forward(self, emb):  # (B, 96, T) with the past before it -> logits (B, 4, T - field + 1)
        x = (emb - self.mean[None, :, None]) * self.scale[None, :, None]
        x = F.relu(self.first_bn(self.first(x)))
        for conv, bn in zip(self.blocks, self.bns):
            y = F.relu(bn(conv(F.dropout(x, self.dropout, self.training))))
            x = x[:, :, x.shape[2] - y.shape[2]:] + y
        return self.head(F.dropout(x, self.dropout, self.training))

    def scores(self, emb):  # (B, 96, T) from the start of a sound -> logits (B, 4, T)
        past = self.silence[None, :, None].expand(len(emb), DIMS, self.receptive_field() - 1)
        return self(torch.cat([past, emb], dim=2))

    def config(self):
        return {"channels": self.first.out_channels, "dilations": self.dilations,
                "kernel": self.kernel, "first_kernel": self.first_kernel, "dropout": self.dropout}


def load_head(path):
    saved = torch.load(path)
    net = Head(**saved["config"])
    net.load_state_dict(saved["state"])
    return net.eval(), saved


def export(net, path, front_file, smooth):
    """The KwsNet weights file of a head: `features embedding FILE` names the front end's
    weights beside it."""
    net = net.eval()
    lines = [f"vocadeck-kws-net {kwsnet.FORMAT_VERSION}", f"recipe {RECIPE}",
             "labels " + " ".join(LABELS), f"features embedding {os.path.basename(front_file)}",
             f"smooth {smooth}", f"tensor mean {DIMS}", f"tensor scale {DIMS}"]
    tensors = [net.mean.numpy(), net.scale.numpy()]
    layers = [(net.first, net.first_bn, 1, "relu", "plain")]
    layers += [(c, bn, d, "relu", "residual") for c, bn, d in zip(net.blocks, net.bns, net.dilations)]
    layers += [(net.head, None, 1, "none", "plain")]
    for conv, bn, d, act, kind in layers:
        w, b = kwsnet._folded(conv, bn)
        cout, cin, k = w.shape
        lines.append(f"layer conv {cin} {cout} {k} {d} {act} {kind}")
        tensors += [w.numpy(), b.numpy()]
    weightsfile.write(path, lines, tensors)


def read_kws(path):
    """A weights file read back as the engine reads it: (header lines, tensors, layers)."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\nend\n") + 5
    header = data[:end].decode().split("\n")[:-2]
    at = end
    tensors, layers = {}, []

    def take(*shape):
        nonlocal at
        n = int(np.prod(shape))
        t = np.frombuffer(data, dtype="<f4", count=n, offset=at).reshape(shape)
        at += 4 * n
        return t
    for line in header:
        f = line.split()
        if f[0] == "tensor":
            tensors[f[1]] = take(*map(int, f[2:]))
        elif f[0] == "layer":
            cin, cout, k, d = map(int, f[2:6])
            if "blocks" in f:
                widths = list(map(int, f[f.index("blocks") + 1:]))
                w = np.zeros((cout, cin, k), dtype=np.float32)
                o = 0
                for width in widths:
                    w[o:o + width, o:o + width] = take(width, width, k)
                    o += width
            else:
                w = take(cout, cin, k)
            layers.append((w, take(cout), d, f[6], f[7]))
    if at != len(data):
        raise ValueError(f"{path}: {len(data) - at} bytes left after the tensors")
    return header, tensors, layers


def run_layers(layers, x, past=None):
    """The layers of a weights file over frames x (C, T), as the engine runs them after a
    reset: each layer's past its response to `past` (one input frame repeated: a head over
    embeddings) or, without it, zeros (a log-mel network)."""
    field = 1 + sum((w.shape[2] - 1) * d for w, _, d, _, _ in layers)
    x = torch.from_numpy(np.ascontiguousarray(x)).float()
    if past is not None:
        x = torch.cat([torch.from_numpy(np.repeat(past[:, None], field - 1, axis=1)).float(), x], dim=1)
    x = x[None]
    for w, b, d, act, kind in layers:
        if past is None:
            x = F.pad(x, ((w.shape[2] - 1) * d, 0))
        y = F.conv1d(x, torch.from_numpy(w.copy()), torch.from_numpy(b.copy()), dilation=d)
        if act == "relu":
            y = F.relu(y)
        x = x[:, :, x.shape[2] - y.shape[2]:] + y if kind == "residual" else y
    return x[0]


# ---------------------------------------------------------------- training

def judge_valid(net, emb, lab, width):
    """train.py's quick look on the held-out examples: per example the label it holds,
    its best smoothed score inside its label zone and each word's best outside."""
    with torch.no_grad():
        s = train.smoothed(net.scores(emb), width)
    rows = []
    for i in range(len(emb)):
        y = lab[i]
        k = int(y.max())
        hit = float(s[i, k, y == k].max()) if k > 0 else 0.0
        outside = y == 0
        wrong = []
        for c in (1, 2, 3):
            w = float(s[i, c, outside].max()) if outside.any() else 0.0
            if k > 0 and c != k:
                w = max(w, float(s[i, c].max()))
            wrong.append(w)
        rows.append((k, hit, wrong))
    return rows


def train_head(a):
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)
    front = FrontEnd(a.frontend)
    dirs = []
    for spec in a.data:  # DIR[,DIR...][@FOLDER=SHARE][-onsetP]
        base, _, onset = spec.partition("-onset")
        folders, _, share = base.partition("@")
        dirs.append(cache_dir(front, folders.split(","), shares(share)) + ("-onset" + onset if onset else ""))
    emb, lab = load_cache(dirs, "train", a.limit)
    vemb, vlab = load_cache(dirs, "valid")
    print(f"{len(emb)} training examples ({emb.shape[1]} frames), {len(vemb)} held out; "
          f"labels: " + ", ".join(f"{LABELS[k]} {int((lab == k).sum())}" for k in range(4)), flush=True)
    emb = torch.from_numpy(np.ascontiguousarray(emb))  # float16, (N, T, 96)
    lab = torch.from_numpy(lab)
    vemb = torch.from_numpy(np.ascontiguousarray(vemb)).float().transpose(1, 2)
    vlab = torch.from_numpy(vlab)
    net = Head(a.channels, a.dilations, a.kernel, a.first_kernel, a.dropout)
    sample = emb[torch.randperm(len(emb))[:2000]].float()
    net.mean.copy_(sample.mean(dim=(0, 1)))
    net.scale.copy_(1.0 / (sample.std(dim=(0, 1)) + 1e-3))
    net.silence.copy_(torch.from_numpy(np.load(os.path.join(dirs[0], "silence.npy"))))
    print(f"parameters: {sum(p.numel() for p in net.parameters())}, receptive field "
          f"{net.receptive_field()} frames ({net.receptive_field() * HOP / RATE:.2f} s)", flush=True)
    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=a.decay)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=a.lr, total_steps=a.steps, pct_start=0.05)
    weight = torch.tensor([1.0] + [a.word_weight] * 3)
    t0 = time.time()
    running = None
    for step in range(1, a.steps + 1):
        net.train()
        pick = torch.randint(len(emb), (a.batch,))
        x = emb[pick].float().transpose(1, 2)
        y = lab[pick]
        if a.mask > 0:  # a few frames lost: the head must not lean on one embedding
            drop = torch.rand(x.shape[0], 1, x.shape[2]) < a.mask
            x = torch.where(drop, net.silence[None, :, None].expand_as(x), x)
        if a.noise > 0:
            x = x + a.noise * torch.randn_like(x) / net.scale[None, :, None]
        logits = net.scores(x)
        ce = F.cross_entropy(logits, y, weight=weight, ignore_index=-100, reduction="none")
        if a.focal > 0:
            p = torch.exp(-F.cross_entropy(logits, y.clamp(min=0), reduction="none"))
            ce = ce * (1 - p) ** a.focal
        valid = (y != -100).float()
        loss = (ce * valid).sum() / (weight[y.clamp(min=0)] * valid).sum()
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        running = float(loss) if running is None else 0.98 * running + 0.02 * float(loss)
        if step % 200 == 0:
            print(f"step {step}: loss {running:.4f} ({time.time() - t0:.0f} s)", flush=True)
        if step % 1000 == 0 or step == a.steps:
            net.eval()
            train.report(judge_valid(net, vemb, vlab, a.smooth))
    net.eval()
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    torch.save({"config": net.config(), "state": net.state_dict(), "frontend": front.sha,
                "smooth": a.smooth, "data": a.data}, a.out + ".pt")
    # The .kws beside a copy of the front end in the project's weights format.
    folder = os.path.dirname(os.path.abspath(a.out))
    if a.frontend.endswith(".onnx"):
        front_file = os.path.join(folder, "frontend-" + front.sha[:16] + ".emb")
        if not os.path.exists(front_file):
            frontend.write_weights(front_file, front.module, licence="unsettled: measurement only, never shipped")
    else:
        front_file = os.path.join(folder, os.path.basename(a.frontend))
        if os.path.abspath(a.frontend) != front_file:
            shutil.copyfile(a.frontend, front_file)
    export(net, a.out, front_file, a.smooth)
    check_export(net, a.out, vemb[:8])
    print(f"wrote {a.out} beside {front_file} ({time.time() - t0:.0f} s)", flush=True)


def check_export(net, path, emb):
    """The weights file read back must score as the network does."""
    _, tensors, layers = read_kws(path)
    with torch.no_grad():
        want = net.scores(emb)
    past = (net.silence.numpy() - tensors["mean"]) * tensors["scale"]
    worst = 0.0
    for i in range(len(emb)):
        x = (emb[i].numpy() - tensors["mean"][:, None]) * tensors["scale"][:, None]
        got = run_layers(layers, x, past)
        worst = max(worst, float((got - want[i]).abs().max()))
    print(f"export check: largest logit difference {worst:.2e}", flush=True)
    if worst > 1e-3:
        raise RuntimeError(f"{path} does not score as the network")


# ---------------------------------------------------------------- judging

REFRACTORY_S = 0.5
REPEAT_S = 1.0


def load_audio(path):
    raw = subprocess.run(["sox", path, "-t", "raw", "-r", "16000", "-b", "16", "-e", "signed-integer",
                          "-c", "1", "-"], check=True, stdout=subprocess.PIPE).stdout
    x = np.frombuffer(raw, dtype=np.int16).astype(np.float32) / 32768.0
    return np.concatenate([x, np.zeros(RATE + 512, dtype=np.float32)])


def hits(s, ats, thresholds):
    """wakeengine.cpp's rule over smoothed scores s (labels, frames) whose frame j is
    heard at sample ats[j]: a word fires when its score reaches its threshold, then nothing
    fires until REFRACTORY_S has passed and that word's score has fallen again, and the
    same word not before REPEAT_S."""
    out = []
    ready, last = 0, -1
    fired_at = [-10 ** 9] * 3
    for j in range(s.shape[1]):
        at = int(ats[j])
        if last >= 0:
            if at < ready or s[last + 1, j] >= thresholds[last]:
                continue
            last = -1
        above = [(s[k + 1, j], k) for k in range(3) if s[k + 1, j] >= thresholds[k]
                 and at - fired_at[k] >= REPEAT_S * RATE]
        if above:
            last = max(above)[1]
            fired_at[last] = at
            out.append((-(-at // 512) * 512 / RATE, last))  # the end of the engine's buffer
            ready = at + int(REFRACTORY_S * RATE)
    return out


class Scorer:
    """Smoothed scores of whole files by one model: a head (.pt) over a front end, or a
    log-mel network's weights file (.kws, such as WakeWords/commands.kws)."""

    def __init__(self, path, front_path, embeddings_dir, smooth=None):
        self.path = path
        self.name = os.path.basename(path)
        if path.endswith(".pt"):
            self.net, saved = load_head(path)
            self.front = FrontEnd(front_path)
            if saved["frontend"] != self.front.sha:
                sys.exit(f"head.py: {path} was trained over another front end than {front_path}")
            self.smooth = smooth or saved["smooth"]
            self.cache = os.path.join(embeddings_dir, self.front.sha[:16])
            os.makedirs(self.cache, exist_ok=True)
        else:
            header, self.tensors, self.layers = read_kws(path)
            f = next(line.split() for line in header if line.startswith("features"))
            if f[1] == "embedding":
                sys.exit(f"head.py: score {path}'s head by its .pt")
            self.smooth = smooth or int(next(line.split()[1] for line in header if line.startswith("smooth")))
            self.feats = kwsnet.Features()
            self.net = None

    def key(self, file):
        return os.path.join(self.cache, hashlib.sha1(file.encode()).hexdigest()[:20] + ".npy")

    def __call__(self, file):
        if self.net is not None:
            emb = embedded(self.front, file, self.key(file))
            with torch.no_grad():
                logits = self.net.scores(torch.from_numpy(np.asarray(emb, dtype=np.float32)).T[None])[0]
            ats = (np.arange(emb.shape[0]) + 1) * HOP
        else:
            with torch.no_grad():
                mel = self.feats(torch.from_numpy(load_audio(file))[None])[0].numpy()
                t = self.tensors
                x = (mel - t["mean"][:, None]) * t["scale"][:, None]
                logits = run_layers(self.layers, x)
            ats = np.arange(mel.shape[1]) * kwsnet.HOP + kwsnet.WINDOW
        p = torch.softmax(logits, dim=0)[None]
        s = F.avg_pool1d(F.pad(p, (self.smooth - 1, 0)), self.smooth, stride=1)[0].numpy()
        return s, ats


def embedded(front, file, key):
    """A file's embeddings, kept on disk once computed."""
    if os.path.exists(key):
        return np.load(key)
    emb = front.long(load_audio(file)).astype(np.float16)
    np.save(key + f".{os.getpid()}.npy", emb)
    os.replace(key + f".{os.getpid()}.npy", key)
    return emb


def _embed_job(job):
    front_path, file, key = job
    if "front" not in _worker or _worker["front"].path != front_path:
        torch.set_num_threads(1)
        _worker["front"] = FrontEnd(front_path)
    embedded(_worker["front"], file, key)
    return file


def family(voice):
    if ":" not in voice:
        return voice or "recorded"
    engine = voice.split(":")[0]
    return engine


def tally(rows, scored, thresholds):
    """Per file's rows and scores: detection per condition, group, word and voice family,
    false alarms per kind of negative talk, confusions and latency."""
    out = {"found": defaultdict(int), "total": defaultdict(int), "fa": defaultdict(int),
           "hours": defaultdict(float), "conf": 0, "lat": []}
    for f, rs in rows.items():
        s, ats = scored[f]
        h = hits(s, ats, thresholds)
        if rs[0]["kind"] == "negative":
            kind = rs[0]["condition"] or "talk"
            out["fa"][kind] += len(h)
            out["hours"][kind] += (ats[-1] if len(ats) else 0) / RATE / 3600
            continue
        claimed, confused = evaluate.claim(rs, h, COMMANDS)
        out["conf"] += confused
        for r, ok, late in claimed:
            if late is not None:
                out["lat"].append(late)
            keys = ["all", "condition:" + r["condition"], "word:" + r["label"],
                    "family:" + family(r.get("voice", ""))]
            keys += ["group:" + g for g in (r.get("group") or "").split()]
            for key in keys:
                out["total"][key] += 1
                out["found"][key] += ok
    return out


def summary(t):
    fa = sum(t["fa"].values())
    hours = sum(t["hours"].values())
    return (t["found"]["all"] / max(1, t["total"]["all"]), fa, fa / max(1e-9, hours), t["conf"])


def embed_manifests(a):
    """The files' embeddings of manifests, computed ahead of the heads that will read them."""
    front = FrontEnd(a.frontend)
    cache = os.path.join(WORK, "heads", "judge", front.sha[:16])
    os.makedirs(cache, exist_ok=True)
    files = set()
    for manifest in a.manifest:
        base = os.path.dirname(os.path.abspath(manifest))
        files |= {os.path.join(base, r["file"]) for r in csv.DictReader(open(manifest))}
    key = lambda f: os.path.join(cache, hashlib.sha1(f.encode()).hexdigest()[:20] + ".npy")
    jobs = [(front.path, f, key(f)) for f in sorted(files, key=lambda f: -os.path.getsize(f))
            if not os.path.exists(key(f))]
    t0 = time.time()
    with multiprocessing.get_context("fork").Pool(a.jobs) as pool:
        for _ in pool.imap_unordered(_embed_job, jobs):
            pass
    print(f"embedded {len(jobs)} files in {time.time() - t0:.0f} s", flush=True)


def judge(a):
    torch.set_num_threads(a.threads)
    rows_by = {}
    for manifest in a.manifest:
        base = os.path.dirname(os.path.abspath(manifest))
        rows = defaultdict(list)
        for r in csv.DictReader(open(manifest)):
            rows[os.path.join(base, r["file"])].append(r)
        rows_by[manifest] = rows
    results = {}
    for model, front in zip(a.model, a.frontend_for or [a.frontend] * len(a.model)):
        t0 = time.time()
        scorer = Scorer(model, front, os.path.join(WORK, "heads", "judge"), a.smooth)
        if scorer.net is not None:  # the files' embeddings first, by several processes
            files = sorted({f for rows in rows_by.values() for f in rows},
                           key=lambda f: -os.path.getsize(f))
            jobs = [(scorer.front.path, f, scorer.key(f)) for f in files if not os.path.exists(scorer.key(f))]
            if jobs:
                with multiprocessing.get_context("fork").Pool(a.jobs) as pool:
                    for _ in pool.imap_unordered(_embed_job, jobs):
                        pass
                print(f"embedded {len(jobs)} files in {time.time() - t0:.0f} s", flush=True)
        scored = {}
        for rows in rows_by.values():
            for f in rows:
                scored[f] = scorer(f)
        label = f"{model} (smooth {scorer.smooth})"
        print(f"scored {label} in {time.time() - t0:.0f} s", flush=True)
        results[label] = {}
        for manifest, rows in rows_by.items():
            mine = {f: scored[f] for f in rows}
            curve = {thr: tally(rows, mine, [thr] * 3) for thr in a.threshold}
            results[label][manifest] = curve
            print(f"\n{label} on {manifest}", flush=True)
            for thr, t in curve.items():
                det, fa, per_hour, conf = summary(t)
                print(f"  score {thr:.2f}: detect {det:.3f}, false alarms {fa} ({per_hour:.2f} an hour), "
                      f"confusions {conf}", flush=True)
            # The score for a target rate of false alarms, picked on the negatives.
            if a.target is not None:
                ok = [thr for thr, t in curve.items() if summary(t)[2] <= a.target]
                if ok:
                    pick = min(ok)
                    print(f"  lowest score with at most {a.target} false alarms an hour: {pick:.2f}")
                    table(curve[pick], pick)
            for thr in a.table or []:
                if thr in curve:
                    table(curve[thr], thr)


def table(t, thr):
    det, fa, per_hour, conf = summary(t)
    lat = t["lat"]
    print(f"  at {thr:.2f}: detect {det:.3f}; clean "
          f"{t['found']['condition:clean'] / max(1, t['total']['condition:clean']):.3f}; "
          f"false alarms {fa}, {per_hour:.2f} an hour ("
          + ", ".join(f"{k} {v}" for k, v in sorted(t["fa"].items())) + f"); confusions {conf}; "
          f"latency median {np.median(lat) * 1000 if lat else 0:.0f} ms, max {max(lat) * 1000 if lat else 0:.0f} ms")
    for prefix in ("condition:", "group:", "word:", "family:"):
        keys = sorted(k for k in t["total"] if k.startswith(prefix))
        print("    " + prefix[:-1] + ": " + ", ".join(
            f"{k[len(prefix):]} {t['found'][k] / t['total'][k]:.3f} ({t['total'][k]})" for k in keys))


def pick(a):
    """pick_scores.py's rule for a head: per word, the lowest score (steps of 0.01, not
    below --floor) that its smoothed score never reaches on the corpus's negative talk."""
    torch.set_num_threads(a.threads)
    scorer = Scorer(a.model, a.frontend, os.path.join(WORK, "heads", "judge"), a.smooth)
    base = os.path.dirname(os.path.abspath(a.manifest))
    spans = {}
    for r in csv.DictReader(open(a.manifest)):
        if r["kind"] in ("negative", "session"):
            spans.setdefault(os.path.join(base, r["file"]), [])
        if r["kind"] == "session":
            spans[os.path.join(base, r["file"])].append((float(r["start_s"]), float(r["end_s"]) + 1.0))
    top = {"negative": [0.0] * 3, "session": [0.0] * 3}
    for f, around in sorted(spans.items()):
        s, ats = scorer(f)
        at = ats / RATE
        talk = np.ones(len(at), dtype=bool)
        for start, end in around:
            talk &= (at < start) | (at > end)
        kind = "session" if around else "negative"
        if talk.any():
            top[kind] = [max(top[kind][k], float(s[k + 1, talk].max())) for k in range(3)]
    for k, word in enumerate(COMMANDS):
        score = min(0.99, max(a.floor, math.floor(top["negative"][k] * 100 + 1) / 100))
        print(f"{word}: score {score:.2f} (highest on negative talk {top['negative'][k]:.4f}, "
              f"in sessions' talk {top['session'][k]:.4f})")


# ---------------------------------------------------------------- command line

def main():
    global WORK
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--work", help="the training's work folder (heads/ in it)")
    sub = ap.add_subparsers(dest="what", required=True)
    c = sub.add_parser("cache", help="the front end's embeddings of training examples")
    c.add_argument("frontend")
    c.add_argument("--data", required=True, help="data folders, comma-separated")
    c.add_argument("--share", help="FOLDER=SHARE: that folder's share of a set's draws (else by size)")
    c.add_argument("--examples", type=int, default=40000)
    c.add_argument("--onset", type=float, default=0.0,
                   help="share of examples whose sound starts from digital silence shortly before")
    c.add_argument("--valid", type=int, default=1000)
    c.add_argument("--jobs", type=int, default=4)
    c.add_argument("--seed", type=int, default=1)
    c.add_argument("--stages", type=int, nargs="+", default=[2, 3],
                   help="train.py's mixes of examples, one drawn per example")
    t = sub.add_parser("train", help="a head over cached embeddings")
    t.add_argument("frontend")
    t.add_argument("out")
    t.add_argument("--data", required=True, nargs="+",
                   help="the cached examples of these data folders (comma-separated each, "
                        "@FOLDER=SHARE as cached with --share)")
    t.add_argument("--limit", type=int, help="at most this many examples of each cache")
    t.add_argument("--channels", type=int, default=128)
    t.add_argument("--dilations", type=int, nargs="+", default=[2, 4])
    t.add_argument("--kernel", type=int, default=3)
    t.add_argument("--first-kernel", type=int, default=3)
    t.add_argument("--steps", type=int, default=4000)
    t.add_argument("--batch", type=int, default=128)
    t.add_argument("--lr", type=float, default=2e-3)
    t.add_argument("--decay", type=float, default=1e-3)
    t.add_argument("--word-weight", type=float, default=2.0)
    t.add_argument("--focal", type=float, default=0.0)
    t.add_argument("--dropout", type=float, default=0.0)
    t.add_argument("--mask", type=float, default=0.05)
    t.add_argument("--noise", type=float, default=0.0)
    t.add_argument("--smooth", type=int, default=2, help="frames of score smoothing (80 ms each)")
    t.add_argument("--seed", type=int, default=1)
    t.add_argument("--threads", type=int, default=4)
    j = sub.add_parser("judge", help="detection and false alarms on judging manifests")
    j.add_argument("model", nargs="+", help="heads' .pt or log-mel networks' .kws")
    j.add_argument("--frontend", help="the front end of the heads")
    j.add_argument("--frontend-for", nargs="+", help="one front end per model")
    j.add_argument("--manifest", nargs="+", required=True)
    j.add_argument("--threshold", type=float, nargs="+",
                   default=[0.5, 0.6, 0.7, 0.8, 0.85, 0.9, 0.93, 0.95, 0.97, 0.98, 0.99])
    j.add_argument("--table", type=float, nargs="+", help="full tables at these scores")
    j.add_argument("--target", type=float, help="false alarms an hour: full table at the lowest score within")
    j.add_argument("--smooth", type=int)
    j.add_argument("--threads", type=int, default=4)
    j.add_argument("--jobs", type=int, default=4, help="processes computing the files' embeddings")
    e = sub.add_parser("embed", help="the embeddings of manifests' files, ahead of judging")
    e.add_argument("frontend")
    e.add_argument("--manifest", nargs="+", required=True)
    e.add_argument("--jobs", type=int, default=4)
    p = sub.add_parser("pick", help="keyword-file scores for a head, as pick_scores.py")
    p.add_argument("model")
    p.add_argument("manifest")
    p.add_argument("--frontend", required=True)
    p.add_argument("--smooth", type=int)
    p.add_argument("--floor", type=float, default=0.9)
    p.add_argument("--threads", type=int, default=4)
    a = ap.parse_args()
    WORK = a.work or WORK
    {"cache": cache, "train": train_head, "judge": judge, "pick": pick, "embed": embed_manifests}[a.what](a)


if __name__ == "__main__":
    main()
