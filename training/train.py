#!/usr/bin/python3
"""Trains the learned detector on the utterances of make_data.py and writes its weights:

    train.py DATADIR OUT.kws [--steps N] [--seed S]

Every training example is three seconds built on the fly: a command, a sound-alike word,
presenter talk or nothing, with talk before and after at random pauses, a random level,
sometimes a room's reverberation, and pink, brown, white, babble, keyboard or hum noise
at 0 to 25 dB SNR. Frames 60-320 ms after a command's end are that command; frames
during it and just after are not scored; everything else is "other"."""

import argparse
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kwsnet  # noqa: E402

RECIPE = 3
RATE = kwsnet.RATE
SECONDS = 3.0
SAMPLES = int(SECONDS * RATE)
COMMANDS = ["next", "previous", "thankyou"]
HELD_OUT = 0.1  # the last tenth of every set only judges


class Corpus:
    def __init__(self, datadir, part):
        self.sets = {}
        for name in COMMANDS + ["near", "talk"]:
            d = np.load(os.path.join(datadir, name + ".npz"))
            audio, offsets = d["audio"], d["offsets"]
            clips = [audio[offsets[i]:offsets[i + 1]] for i in range(len(offsets) - 1)]
            cut = int(len(clips) * (1 - HELD_OUT))
            self.sets[name] = clips[:cut] if part == "train" else clips[cut:]

    def pick(self, rng, name):
        clips = self.sets[name]
        return clips[rng.integers(len(clips))].astype(np.float32) / 32768.0


def colored(rng, n, kind):
    if kind == "white":
        return rng.standard_normal(n).astype(np.float32)
    spec = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spec)) + 1.0
    spec /= np.sqrt(f) if kind == "pink" else f
    x = np.fft.irfft(spec, n)
    return (x / (x.std() + 1e-9)).astype(np.float32)


def keyboard(rng, n):
    x = np.zeros(n, dtype=np.float32)
    t = int(rng.integers(0, RATE // 5))
    while t < n:
        length = int(rng.integers(40, 200))
        burst = rng.standard_normal(length) * np.exp(-np.arange(length) / (length / 4))
        end = min(n, t + length)
        x[t:end] += burst[: end - t] * rng.uniform(0.3, 1.0)
        t += int(rng.integers(RATE // 20, RATE // 3))
    return x


def hum(rng, n):
    t = np.arange(n) / RATE
    base = rng.choice([50.0, 60.0])
    x = sum(rng.uniform(0.2, 1.0) / k * np.sin(2 * np.pi * base * k * t + rng.uniform(0, 6))
            for k in range(1, 6))
    return (x + 0.3 * colored(rng, n, "pink")).astype(np.float32)


def noise(rng, corpus, n):
    kind = rng.choice(["pink", "brown", "white", "babble", "keyboard", "hum"],
                      p=[0.22, 0.22, 0.1, 0.26, 0.1, 0.1])
    if kind == "babble":
        x = np.zeros(n, dtype=np.float32)
        for _ in range(int(rng.integers(3, 8))):
            talk = corpus.pick(rng, "talk")
            talk = np.tile(talk, n // max(1, len(talk)) + 2)
            start = int(rng.integers(0, len(talk) - n))
            seg = talk[start:start + n]
            x += seg / (seg.std() + 1e-6)
        return x
    if kind == "keyboard":
        return keyboard(rng, n)
    if kind == "hum":
        return hum(rng, n)
    return colored(rng, n, kind)


def reverb(rng, x):
    rt60 = rng.uniform(0.15, 0.9)
    length = int(rt60 * RATE)
    t = np.arange(length) / RATE
    rir = rng.standard_normal(length) * np.exp(-6.9 * t / rt60)
    rir[0] = rng.uniform(1.0, 4.0)
    rir /= np.sqrt((rir ** 2).sum())
    n = len(x) + length
    y = np.fft.irfft(np.fft.rfft(x, n) * np.fft.rfft(rir, n), n)[: len(x)]
    return y.astype(np.float32)


def place(track, clip, at):
    end = min(len(track), at + len(clip))
    if end > at >= 0:
        track[at:end] += clip[: end - at]


def example(rng, corpus):
    """One training example: audio (SAMPLES,) and a frame label per feature frame."""
    frames = (SAMPLES - kwsnet.WINDOW) // kwsnet.HOP + 1
    ends = (np.arange(frames) * kwsnet.HOP + kwsnet.WINDOW) / RATE
    labels = np.zeros(frames, dtype=np.int64)
    speech = np.zeros(SAMPLES, dtype=np.float32)
    what = rng.choice(["command", "near", "talk", "quiet"], p=[0.5, 0.18, 0.27, 0.05])
    if what in ("command", "near"):
        word_name = COMMANDS[int(rng.integers(3))] if what == "command" else "near"
        word = corpus.pick(rng, word_name)
        end = rng.uniform(1.0, 2.6)
        start = end - len(word) / RATE
        place(speech, word, int(start * RATE))
        if rng.random() < 0.6:  # talk before, ending at a pause
            talk = corpus.pick(rng, "talk")
            stop = start - rng.uniform(0.12, 1.0)
            place(speech, talk, int((stop - len(talk) / RATE) * RATE))
        if rng.random() < 0.4:  # talk after
            place(speech, corpus.pick(rng, "talk"), int((end + rng.uniform(0.3, 1.0)) * RATE))
        if what == "command":
            k = COMMANDS.index(word_name) + 1
            labels[(ends > start + 0.1) & (ends <= end + 0.45)] = -100
            labels[(ends >= end + 0.06) & (ends <= end + 0.32)] = k
    elif what == "talk":
        t = rng.uniform(-2.0, 1.5)
        while t < SECONDS:
            talk = corpus.pick(rng, "talk")
            place(speech, talk, int(t * RATE))
            t += len(talk) / RATE + rng.uniform(0.1, 1.2)
    if rng.random() < 0.3:
        speech = reverb(rng, speech)
    peak = np.abs(speech).max()
    if peak > 0:
        speech *= 10 ** (rng.uniform(-42, -1) / 20) / peak
    audio = speech
    if rng.random() < 0.75 or peak == 0:
        active = speech[np.abs(speech) > 1e-4]
        level = active.std() if len(active) else 10 ** (rng.uniform(-60, -20) / 20)
        n = noise(rng, corpus, SAMPLES)
        snr = rng.uniform(0, 25)
        audio = audio + n * (level / (n.std() + 1e-9)) * 10 ** (-snr / 20)
    audio = audio + rng.standard_normal(SAMPLES).astype(np.float32) * 10 ** (rng.uniform(-95, -65) / 20)
    return np.clip(audio, -1, 1).astype(np.float32), labels


class Stream(torch.utils.data.IterableDataset):
    def __init__(self, datadir, seed, batch):
        self.datadir, self.seed, self.batch = datadir, seed, batch

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        corpus = Corpus(self.datadir, "train")
        rng = np.random.default_rng([self.seed, wid])
        while True:
            xs, ys = zip(*(example(rng, corpus) for _ in range(self.batch)))
            yield torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys))


def validation(datadir, seed, count):
    corpus = Corpus(datadir, "valid")
    rng = np.random.default_rng([seed, 999])
    xs, ys = zip(*(example(rng, corpus) for _ in range(count)))
    return torch.from_numpy(np.stack(xs)), torch.from_numpy(np.stack(ys))


def specaugment(f):
    f = f.clone()
    b, mels, frames = f.shape
    for i in range(b):
        if torch.rand(()) < 0.5:
            continue
        for _ in range(2):
            width = int(torch.randint(0, 6, ()))
            start = int(torch.randint(0, mels - width + 1, ()))
            f[i, start:start + width, :] = f[i].mean()
            width = int(torch.randint(0, 6, ()))
            start = int(torch.randint(0, frames - width + 1, ()))
            f[i, :, start:start + width] = f[i].mean()
    return f


def smoothed(logits, width):
    p = torch.softmax(logits, dim=1)
    return F.avg_pool1d(F.pad(p, (width - 1, 0)), width, stride=1)


def judge(net, feats, xs, ys, width):
    """Per example: the label it holds (0 none) and the highest smoothed score of each word
    outside its own label zone."""
    with torch.no_grad():
        s = smoothed(net(feats(xs)), width)
    rows = []
    for i in range(len(xs)):
        y = ys[i]
        k = int(y.max())
        inside = y == k if k > 0 else torch.zeros_like(y, dtype=torch.bool)
        hit = float(s[i, k, inside].max()) if k > 0 else 0.0
        outside = (y == 0)
        wrong = [float(s[i, c, outside].max()) if outside.any() else 0.0 for c in (1, 2, 3)]
        if k > 0:  # another word's score anywhere counts as a wrong word
            wrong = [w if c + 1 != k else w for c, w in enumerate(wrong)]
            for c in (1, 2, 3):
                if c != k:
                    wrong[c - 1] = max(wrong[c - 1], float(s[i, c].max()))
        rows.append((k, hit, wrong))
    return rows


def report(rows, thresholds=(0.5, 0.6, 0.7, 0.8, 0.9, 0.95)):
    for t in thresholds:
        pos = [r for r in rows if r[0] > 0]
        det = sum(r[1] > t for r in pos) / max(1, len(pos))
        fa = sum(any(w > t for w in r[2]) for r in rows)
        print(f"  threshold {t:.2f}: detect {det:.3f}, examples with a false firing {fa}/{len(rows)}",
              flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("datadir")
    ap.add_argument("out")
    ap.add_argument("--steps", type=int, default=6000)
    ap.add_argument("--batch", type=int, default=48)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workers", type=int, default=max(1, min(8, (os.cpu_count() or 2) - 2)))
    ap.add_argument("--threads", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    ap.add_argument("--smooth", type=int, default=3)
    a = ap.parse_args()
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)

    feats = kwsnet.Features()
    net = kwsnet.Net()
    # Normalisation from a first batch of examples.
    vx, vy = validation(a.datadir, a.seed, 400)
    with torch.no_grad():
        f = feats(vx[:200])
        net.mean.copy_(f.mean(dim=(0, 2)))
        net.scale.copy_(1.0 / (f.std(dim=(0, 2)) + 1e-3))
    print(f"parameters: {sum(p.numel() for p in net.parameters())}, "
          f"receptive field {net.receptive_field()} frames", flush=True)

    loader = torch.utils.data.DataLoader(Stream(a.datadir, a.seed, a.batch), batch_size=None,
                                         num_workers=a.workers)
    opt = torch.optim.AdamW(net.parameters(), lr=3e-3, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=3e-3, total_steps=a.steps,
                                                pct_start=0.05)
    weight = torch.tensor([1.0, 2.0, 2.0, 2.0])
    t0 = time.time()
    running = 0.0
    for step, (x, y) in enumerate(loader):
        if step >= a.steps:
            break
        net.train()
        # Another speaker's vocal tract for every example, and a few masked bands and
        # moments, so that the few training voices stand for many.
        f = feats(x, warp=torch.empty(len(x)).uniform_(0.86, 1.16))
        logits = net(specaugment(f))
        loss = F.cross_entropy(logits, y, weight=weight, ignore_index=-100)
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        running = 0.98 * running + 0.02 * float(loss) if step else float(loss)
        if (step + 1) % 200 == 0:
            print(f"step {step + 1}: loss {running:.4f} ({time.time() - t0:.0f} s)", flush=True)
        if (step + 1) % 2000 == 0 or step + 1 == a.steps:
            net.eval()
            report(judge(net, feats, vx, vy, a.smooth))
            kwsnet.export(net, a.out, RECIPE, a.smooth)
    torch.save(net.state_dict(), a.out + ".pt")


if __name__ == "__main__":
    main()
