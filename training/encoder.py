#!/usr/bin/python3
"""Trains the project's own speech-embedding front end (frontend.Embedding, from random
weights) to hear what wav2vec2-base-960h hears in clean speech, through noise:

    encoder.py DATADIR... --teacher DIR --out OUT.emb [--minutes M | --steps N] [--threads T] [--workers W]

Every example is 2.75 s of utterances that teacher_w2v.py labelled (DIR/<folder>-<set>.npz,
the folder being a DATADIR's name), one after another at random pauses, then a room, a
level, noise at 0-25 dB SNR (pink, brown, white, babble of other utterances, keyboard,
hum, recorded effects; train.py's), a hiss, another microphone and a narrow channel
(channel.py's). The front end sees the result; a readout used in training only maps each
embedding to the teacher's frames of its window's middle 160 ms (8 frames of 20 ms, all
inside the 775 ms the embedding hears): the 128 principal components of the teacher's 8th
layer (mean squared error) and its 32 letter posteriors (KL divergence). Training adds a
batch normalisation after every convolution but the last, folded into the convolutions on
export, so the weights file holds frontend.py's plain layers.

The run lasts --minutes of training (its learning rate's schedule follows the time spent,
so the machine's speed decides the number of steps) or --steps.
OUT.emb is frontend.write_weights's file (with the project's mel filters and a noise floor
of FLOOR_DBFS); OUT.pt the training module's state dict. Checkpoints every few minutes
(OUT.ckpt); an interrupted run resumes from the last."""

import argparse
import os
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import channel  # noqa: E402
import frontend  # noqa: E402
import teacher_w2v  # noqa: E402
import train  # noqa: E402

RATE = frontend.RATE
FLOOR_DBFS = -85.0  # digital silence reads as a very quiet room
CHUNKS = 34         # per example: 480 + 34 * 1280 samples, 25 embeddings
SAMPLES = frontend.CONTEXT + frontend.CHUNK * CHUNKS
MIDDLE = 8          # teacher frames per embedding (160 ms)
COMPONENTS = teacher_w2v.COMPONENTS
LETTERS = 32
HELD_OUT = 0.1      # utterances of each set's last tenth only judge
# What the examples are made of (every folder's sets of a kind together; a natural
# voice's set counts twice its size within its kind).
KINDS = {"command": ("next", "previous", "thankyou"), "near": ("near", "nearphrase"),
         "talk": ("talk", "neartalk"), "recorded": ("recorded",), "sound": ("sound",)}
MIX = {"command": 0.32, "near": 0.24, "talk": 0.2, "recorded": 0.18, "sound": 0.06}
LETTER_WEIGHT = 0.3
CHECKPOINT_S = 180
REFRESH = 50  # batches between looks for newly labelled sets
WARMUP = 20  # steps of rising learning rate


def embedding_centres(chunks=CHUNKS):
    """The sample at the middle of each embedding's 76 frames, in the example's samples
    (context included): frame f reads samples 160 f .. 160 f + 512, and Embedding drops
    the leading frames that end no window."""
    frames = frontend.FRAMES * chunks
    skip = (frames - 76) % 8
    rows = (frames - 76) // 8 + 1
    first = frontend.HOP * skip + (frontend.HOP * 75 + frontend.FFT) // 2
    return first + frontend.CHUNK * np.arange(rows)


class Mel:
    """frontend.LogMel in numpy, for the example makers: (480 + 1280 n,) samples at int16
    scale -> (8 n, 32)."""

    def __init__(self, logmel):
        self.window = frontend.hann_window().numpy()
        self.bank = logmel.melbank.numpy().astype(np.float64).T
        self.noise = logmel.noise_power().numpy().astype(np.float64)

    def __call__(self, sound):
        chunks = (len(sound) - frontend.CONTEXT) // frontend.CHUNK
        frames = frontend.FRAMES * chunks
        at = np.arange(frames)[:, None] * frontend.HOP + np.arange(frontend.FFT)[None]
        spec = np.fft.rfft(sound[at].astype(np.float64) * self.window, axis=1)
        mel = (spec.real ** 2 + spec.imag ** 2) @ self.bank + self.noise
        db = 10.0 * np.log10(np.maximum(mel, 1e-10)).reshape(chunks, -1)
        db = np.maximum(db, db.max(axis=1, keepdims=True) - frontend.RANGE_DB)
        return (db.reshape(frames, frontend.MELS) / 10.0 + 2.0).astype(np.float32)


class Labelled:
    """One set's sound and the teacher's frames of its labelled utterances."""

    def __init__(self, source, target, natural):
        sound = teacher_w2v.members(source)
        data = teacher_w2v.members(target)
        if not np.array_equal(data["source"], teacher_w2v.fingerprint(source)):
            raise ValueError(f"{target} was labelled from another {source}")
        self.audio, self.offsets = sound["audio"], sound["offsets"]
        self.hidden, self.letters = data["hidden"], data["letters"]
        if "offsets" in data:
            self.frames, self.pad = data["offsets"], int(data["pad"])
        else:  # a block of a set still being labelled
            self.frames = np.concatenate([[0], np.cumsum(data["counts"])])
            self.pad = teacher_w2v.PAD
        index = np.asarray(data["index"])
        cut = int((len(self.offsets) - 1) * (1 - HELD_OUT))
        self.rows = {"train": np.nonzero(index < cut)[0], "valid": np.nonzero(index >= cut)[0]}
        self.index = index
        self.natural = natural

    def clip(self, row):
        i = self.index[row]
        return self.audio[self.offsets[i]:self.offsets[i + 1]][:teacher_w2v.LONGEST]


def targets_of(teacher, stem, name):
    """A set's teacher file, or while teacher_w2v.py still labels it, its finished blocks."""
    joined = os.path.join(teacher, f"{stem}-{name}.npz")
    if os.path.exists(joined):
        return [joined]
    parts = os.path.join(teacher, "parts")
    prefix = f"{stem}-{name}."
    return sorted(os.path.join(parts, f) for f in os.listdir(parts) if f.startswith(prefix)
                  and f.endswith(".npz") and not f.endswith(".part.npz")) if os.path.isdir(parts) else []


class Corpus:
    def __init__(self, datadirs, teacher, part):
        self.part = part
        self.kinds = {k: [] for k in KINDS}
        self.noises = Noises(datadirs[0], part)
        for n, folder in enumerate(datadirs):
            stem = os.path.basename(os.path.normpath(folder))
            for kind, names in KINDS.items():
                for name in names:
                    source = os.path.join(folder, name + ".npz")
                    if not os.path.exists(source):
                        continue
                    for target in targets_of(teacher, stem, name):
                        try:
                            self.kinds[kind].append(Labelled(source, target, n > 0))
                        except (OSError, ValueError, KeyError) as e:  # relabelled or joined meanwhile
                            print(f"encoder.py: skipping {target}: {e}", flush=True)
        self.mix = {k: MIX[k] for k in KINDS if self.kinds[k]}
        total = sum(self.mix.values())
        self.mix = {k: v / total for k, v in self.mix.items()}
        self.weights = {}
        for kind, sets in self.kinds.items():
            w = np.array([len(s.rows[part]) * (2.0 if s.natural else 1.0) for s in sets], dtype=float)
            self.weights[kind] = w / w.sum() if len(w) and w.sum() > 0 else w

    def labelled(self, rng):
        kind = rng.choice(list(self.mix), p=list(self.mix.values()))
        return self.kinds[kind][int(rng.choice(len(self.kinds[kind]), p=self.weights[kind]))]

    def pick(self, rng, name):
        return self.noises.pick(rng, name)


class Noises:
    """The first folder's talk, recordings and effects, for train.noise's babble and
    recorded noise: clips of this part's utterances, float."""

    def __init__(self, folder, part):
        self.part = part
        self.sets = {name: teacher_w2v.members(os.path.join(folder, name + ".npz"))
                     for name in ("talk", "recorded", "sound")
                     if os.path.exists(os.path.join(folder, name + ".npz"))}

    def pick(self, rng, name):
        data = self.sets.get(name) or self.sets.get("talk")
        offsets = data["offsets"]
        n = len(offsets) - 1
        cut = int(n * (1 - HELD_OUT))
        i = int(rng.integers(0, cut)) if self.part == "train" else int(rng.integers(cut, n))
        return data["audio"][offsets[i]:offsets[i + 1]].astype(np.float32) / 32768.0


def example(rng, corpus, mel, clean=False):
    """One example: its mel frames (8 CHUNKS, 32), and per embedding and middle frame the
    teacher's components (E, 8, 128), letter log-posteriors (E, 8, 32) and whether it has
    one (E, 8)."""
    speech = np.zeros(SAMPLES, dtype=np.float32)
    spans = []  # (first sample, end, set, row)
    s = corpus.labelled(rng)
    rows = s.rows[corpus.part]
    row = rows[int(rng.integers(len(rows)))]
    clip = s.clip(row)
    t = int(rng.integers(-max(0, len(clip) - SAMPLES // 2), SAMPLES // 3 + 1))
    while t < SAMPLES:
        spans.append((t, t + len(clip), s, row))
        train.put(speech, clip.astype(np.float32) / 32768.0, t)
        t += len(clip) + int(rng.uniform(0.1, 0.8) * RATE)
        row = rows[int(rng.integers(len(rows)))]
        clip = s.clip(row)
    audio = speech
    if not clean:
        if rng.random() < 0.35:
            audio = train.reverb(rng, audio)
        peak = np.abs(audio).max()
        if peak > 0:
            audio = audio * (10 ** (rng.uniform(-42, -1) / 20) / peak)
        if rng.random() < 0.8:
            active = audio[np.abs(audio) > 1e-4]
            level = active.std() if len(active) else 1e-3
            n = train.noise(rng, corpus, SAMPLES)
            audio = audio + n * (level / (n.std() + 1e-9)) * 10 ** (-rng.uniform(0, 25) / 20)
        audio = audio + rng.standard_normal(SAMPLES).astype(np.float32) * 10 ** (rng.uniform(-95, -65) / 20)
        if rng.random() < 0.5:
            audio = channel.microphone(audio, rng)
        if rng.random() < 0.15:
            audio = channel.lowpass(audio, rng.uniform(3500, 6500))
    else:
        peak = np.abs(audio).max()
        audio = audio * (10 ** (-6 / 20) / peak) if peak > 0 else audio
    frames = mel(np.clip(audio, -1, 1) * 32768.0)
    hidden, letters, mask = targets(spans)
    return frames, hidden, letters, mask


def targets(spans):
    centres = embedding_centres()
    at = centres[:, None] - 1120 + 320 * np.arange(MIDDLE)[None, :]  # (E, 8) samples
    hidden = np.zeros(at.shape + (COMPONENTS,), dtype=np.float16)
    letters = np.zeros(at.shape + (LETTERS,), dtype=np.float16)
    mask = np.zeros(at.shape, dtype=bool)
    for n, (start, end, s, row) in enumerate(spans):
        # The teacher's silence either side, as far as half the pause to the neighbour.
        before = s.pad if n == 0 else min(s.pad, (start - spans[n - 1][1]) // 2)
        after = s.pad if n == len(spans) - 1 else min(s.pad, (spans[n + 1][0] - end) // 2)
        t = np.rint((at - start + s.pad - 200) / teacher_w2v.STRIDE).astype(np.int64)
        count = s.frames[row + 1] - s.frames[row]
        inside = (at >= start - before) & (at < end + after) & (t >= 0) & (t < count)
        hidden[inside] = s.hidden[s.frames[row] + t[inside]]
        letters[inside] = s.letters[s.frames[row] + t[inside]]
        mask |= inside
    return hidden, letters, mask


class Stream(torch.utils.data.IterableDataset):
    def __init__(self, datadirs, teacher, seed, batch, first_step):
        self.datadirs, self.teacher, self.seed, self.batch = datadirs, teacher, seed, batch
        self.first_step = first_step

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        corpus = Corpus(self.datadirs, self.teacher, "train")
        mel = Mel(frontend.LogMel(floor_dbfs=FLOOR_DBFS))
        rng = np.random.default_rng([self.seed, wid, self.first_step])
        made = 0
        while True:
            parts = zip(*(example(rng, corpus, mel) for _ in range(self.batch)))
            yield tuple(torch.from_numpy(np.stack(p)) for p in parts)
            made += 1
            if made % REFRESH == 0:  # the teacher may have labelled more meanwhile
                corpus = Corpus(self.datadirs, self.teacher, "train")


class Student(nn.Module):
    """frontend.Embedding with a batch normalisation after every convolution but the last,
    and the training-only readout to the teacher's frames."""

    def __init__(self):
        super().__init__()
        self.embedding = frontend.Embedding()
        convs = [layer for layer in self.embedding.layers if layer[0] == "conv"]
        self.norms = nn.ModuleList(nn.BatchNorm2d(layer[2]) for layer in convs[:-1])
        for conv, layer in zip(self.embedding.convs, convs):
            nn.init.kaiming_normal_(conv.weight, a=frontend.LEAK, nonlinearity="leaky_relu")
            nn.init.zeros_(conv.bias)
        self.readout = nn.Linear(frontend.SIZE, MIDDLE * (COMPONENTS + LETTERS))

    def embed(self, mel):
        e = self.embedding
        x = mel[:, (mel.shape[1] - e.window) % e.pool:][:, None]
        n = 0
        for layer in e.layers:
            if layer[0] == "conv":
                x = e.convs[n](x)
                if n < len(self.norms):
                    x = self.norms[n](x)
                n += 1
                if layer[5] == "leaky":
                    x = torch.clamp(F.leaky_relu(x, frontend.LEAK), min=frontend.LOWEST)
            else:
                x = F.max_pool2d(x, (layer[1], layer[2]))
        b, c, t, f = x.shape
        return x.permute(0, 2, 1, 3).reshape(b, t, c * f)

    def forward(self, mel):
        e = self.embed(mel)
        y = self.readout(e).reshape(e.shape[0], e.shape[1], MIDDLE, COMPONENTS + LETTERS)
        return e, y[..., :COMPONENTS], y[..., COMPONENTS:]

    def folded(self):
        """A plain frontend.Embedding computing what embed() computes in eval mode."""
        out = frontend.Embedding()
        with torch.no_grad():
            for n, (src, dst) in enumerate(zip(self.embedding.convs, out.convs)):
                w, b = src.weight.clone(), src.bias.clone()
                if n < len(self.norms):
                    bn = self.norms[n]
                    k = bn.weight / torch.sqrt(bn.running_var + bn.eps)
                    w = w * k[:, None, None, None]
                    b = (b - bn.running_mean) * k + bn.bias
                dst.weight.copy_(w)
                dst.bias.copy_(b)
        return out.eval()


def loss_of(student, batch, scale):
    mel, hidden, letters, mask = batch
    _, h, lg = student(mel)
    m = mask.float()
    count = m.sum().clamp(min=1.0)
    mse = (((h - hidden.float() / scale) ** 2).mean(dim=-1) * m).sum() / count
    p = letters.float()
    kl = ((p.exp() * (p - F.log_softmax(lg, dim=-1))).sum(dim=-1) * m).sum() / count
    return mse, kl


def measure(student, batches, scale):
    student.eval()
    with torch.no_grad():
        got = [loss_of(student, b, scale) for b in batches]
        agree = []
        for mel, hidden, letters, mask in batches:
            _, _, lg = student(mel)
            teacher = letters.float().argmax(dim=-1)
            speech = mask & (teacher > 0)  # frames where the teacher hears a letter
            agree.append(((lg.argmax(dim=-1) == teacher) & speech).sum() / speech.sum().clamp(min=1))
    student.train()
    return (float(np.mean([g[0] for g in got])), float(np.mean([g[1] for g in got])),
            float(np.mean(agree)))


def fixed_batches(datadirs, teacher, seed, clean, count=1, size=24):
    corpus = Corpus(datadirs, teacher, "valid")
    mel = Mel(frontend.LogMel(floor_dbfs=FLOOR_DBFS))
    rng = np.random.default_rng([seed, 999, int(clean)])
    out = []
    for _ in range(count):
        parts = zip(*(example(rng, corpus, mel, clean) for _ in range(size)))
        out.append(tuple(torch.from_numpy(np.stack(p)) for p in parts))
    return out


def export(student, out):
    module = frontend.Frontend(floor_dbfs=FLOOR_DBFS)
    module.embedding = student.folded()
    frontend.write_weights(
        out + ".part", module,
        origin="trained by training/encoder.py from wav2vec2-base-960h (Apache-2.0) targets",
        licence="the project's own weights (Vocadeck maintainers)")
    os.replace(out + ".part", out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("datadirs", nargs="+")
    ap.add_argument("--teacher", required=True, help="teacher_w2v.py's folder")
    ap.add_argument("--out", required=True, help="the weights file to write (.emb)")
    ap.add_argument("--steps", type=int, default=0,
                    help="the run's length in steps (0: --minutes of training)")
    ap.add_argument("--minutes", type=float, default=60.0)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--workers", type=int, default=1)
    a = ap.parse_args()
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)
    stem = a.out[:-4] if a.out.endswith(".emb") else a.out

    student = Student()
    # One scale for all the teacher's components (their mean variance where the components
    # were fitted): the mean squared error starts near 1.
    variance = np.load(os.path.join(a.teacher, "pca.npz"))["variance"][:COMPONENTS]
    scale = float(np.sqrt(variance.mean()))
    probe = Corpus(a.datadirs, a.teacher, "train")
    print(f"parameters: {sum(p.numel() for p in student.embedding.parameters())} in the front end, "
          f"{sum(p.numel() for p in student.readout.parameters())} in the readout; "
          f"target scale {scale:.3f}", flush=True)
    for kind, sets in probe.kinds.items():
        print(f"  {kind}: " + ", ".join(f"{len(s.rows['train'])}" for s in sets) + " utterances", flush=True)
    noisy = fixed_batches(a.datadirs, a.teacher, a.seed, clean=False)
    clean = fixed_batches(a.datadirs, a.teacher, a.seed, clean=True)

    opt = torch.optim.AdamW(student.parameters(), lr=a.lr, weight_decay=1e-4)
    checkpoint = stem + ".ckpt"
    first, spent = 0, 0.0
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        student.load_state_dict(state["student"])
        opt.load_state_dict(state["opt"])
        first, spent = state["step"], state["spent"]
        print(f"resuming at step {first} after {spent / 60:.1f} minutes", flush=True)
    started = time.time()

    def progress(step):
        """How far the run is: by steps, or by the training time it may take (the machine's
        speed decides how many steps that is)."""
        if a.steps:
            return step / a.steps
        return (spent + time.time() - started) / (a.minutes * 60)

    def rate(step):
        """A linear warm-up, then a cosine down to a hundredth."""
        if step < WARMUP:
            return a.lr * (step + 1) / WARMUP
        done = min(1.0, progress(step))
        return a.lr * (0.01 + 0.99 * 0.5 * (1 + np.cos(np.pi * done)))

    loader = torch.utils.data.DataLoader(Stream(a.datadirs, a.teacher, a.seed, a.batch, first),
                                         batch_size=None, num_workers=a.workers)
    last_save = time.time()
    step = first
    running = None

    def save():
        torch.save({"student": student.state_dict(), "opt": opt.state_dict(), "step": step,
                    "spent": spent + time.time() - started}, checkpoint + ".part")
        os.replace(checkpoint + ".part", checkpoint)
        torch.save(student.state_dict(), stem + ".pt")
        student.eval()
        export(student, a.out)
        student.train()

    for batch in loader:
        if progress(step) >= 1.0:
            break
        for group in opt.param_groups:
            group["lr"] = rate(step)
        mse, kl = loss_of(student, batch, scale)
        loss = mse + LETTER_WEIGHT * kl
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(student.parameters(), 2.0)
        opt.step()
        step += 1
        now = np.array([float(mse), float(kl)])
        running = now if running is None else 0.95 * running + 0.05 * now
        per_step = (time.time() - started) / (step - first)
        if step % 20 == 0 or step == first + 1:
            print(f"step {step}: mse {running[0]:.4f}, kl {running[1]:.4f}, lr {rate(step):.5f} "
                  f"({per_step:.2f} s a step)", flush=True)
        if step % 50 == 0:
            n, c = measure(student, noisy, scale), measure(student, clean, scale)
            print(f"  held out, noisy: mse {n[0]:.4f} kl {n[1]:.4f} letters {n[2]:.3f}; "
                  f"clean: mse {c[0]:.4f} kl {c[1]:.4f} letters {c[2]:.3f}", flush=True)
        if time.time() - last_save > CHECKPOINT_S:
            save()
            last_save = time.time()
    save()
    print(f"wrote {a.out} and {stem}.pt after {step} steps", flush=True)


if __name__ == "__main__":
    main()
