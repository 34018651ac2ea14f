#!/usr/bin/python3
"""Trains the learned detector on the utterances of make_data.py and writes its weights:

    train.py DATADIR[,DATADIR...] OUT.kws [--stage 1|2|3|4] [--init EARLIER.pt] [--steps N]
             [--lr R] [--shares W,W...] [--rooms ISM.npz]

Every training example is three seconds built on the fly: a command (alone or as a
command phrase), a sound-alike word, presenter talk, recorded speech or nothing, with
talk before and after at random pauses, a random level, sometimes a room (far field:
reverberation 0.3-1.5 s, direct-to-reverberant ratio -5 to +10 dB; with --rooms, half of
them image-source rooms of rooms.py's bank instead), pink, brown, white,
babble, keyboard, hum or recorded noise at 0 to 25 dB SNR, another microphone and
sometimes a 5 kHz channel. Frames 120-380 ms after a command's end are that command;
frames during a word and just after are not scored, the inside of a command phrase is
"other"; everything else is "other". A second output, used in training only, learns
where the near speaker talks (speech presence), against the babble behind. The stages
differ in their mix of examples: the second and third see more phrases and sentences
that hold a command's word without being one; the fourth, not run by train-weights (it
did not win), more commands in babble, pink noise (most at 0-10 dB against the word's
own level) and rooms, "thank you" most.
With --teacher, a third output (training only) learns the phones that PocketSphinx's
acoustic model hears in the near speaker's utterances (teacher.py's files).
Checkpoints every 500 steps; an interrupted run resumes from the last."""

import argparse
import os
import sys
import time

import numpy as np
import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel  # noqa: E402
import kwsnet  # noqa: E402
import make_data  # noqa: E402
import texts  # noqa: E402

RECIPE = 9
RATE = kwsnet.RATE
SECONDS = 3.0
SAMPLES = int(SECONDS * RATE)
COMMANDS = ["next", "previous", "thankyou"]
HELD_OUT = 0.1  # the last tenth of every set only judges
# The frames that are a command: this long after its end (a phrase's end). Late enough
# that the network has heard the pause after it, not the start of "thank you for the
# question"; early enough for the key to follow the phrase within 200 ms.
WINDOW_S = (0.12, 0.38)
TEACHER_DELAY = 2  # feature frames (32 ms)
SMOOTH = 5  # frames the engine averages the scores over (80 ms)
ROOMS = None   # rooms.py's image-source bank (--rooms), else rir()'s rooms alone
STAGE = 3      # which mix of examples (train-weights runs stages 1, 2, 3, each from the last;
               # 4 was tried from the third and not shipped: training/README.md)


def mapped(path):
    """A set's audio and offsets, mapped from plain .npy copies made once beside it: every
    example maker of every run then shares one copy in memory instead of 2.5 GB each."""
    arrays = []
    for key in ("audio", "offsets"):
        copy = f"{path[:-4]}.{key}.npy"
        if not os.path.exists(copy) or os.path.getmtime(copy) < os.path.getmtime(path):
            part = f"{copy}.{os.getpid()}.npy"  # two trainings may start at once
            np.save(part, np.load(path)[key])
            os.replace(part, copy)
        arrays.append(np.load(copy, mmap_mode="r"))
    return arrays


def phrases(datadir, name, count):
    """Which of a set's utterances are command phrases: from the texts beside the set when
    there are (`<set>.texts.txt`, one a line), else from make_data.py's draws."""
    if name not in COMMANDS:
        return [False] * count
    path = os.path.join(datadir, name + ".texts.txt")
    if not os.path.exists(path):
        return [make_data.is_phrase(name, i) for i in range(count)]
    with open(path) as f:
        said = f.read().splitlines()
    if len(said) != count:
        sys.exit(f"train.py: {path} holds {len(said)} texts for {count} utterances")
    alone = {t.strip() for t in texts.COMMANDS[name]}
    return [t.strip() not in alone for t in said]


class Corpus:
    """The sets of one or more data folders (make_data.py's, natural voices' ...), each set
    joined over the folders that hold it. `shares` weighs the folders: a set is drawn from
    a folder by its share among the folders holding that set (by default by their
    numbers of utterances, as one folder would be)."""

    def __init__(self, datadirs, part, teacher=False, shares=None):
        if isinstance(datadirs, str):
            datadirs = [datadirs]
        self.sets = {}     # per set: one (clips, phrase flags, first index, folder) per folder
        self.odds = {}     # per set: the chance of each of its folders
        self.teacher = {}  # per folder and set: phone posteriors per 10 ms frame, and their offsets
        self.last = None   # the folder, set and whole-set index of the utterance picked last
        for name in COMMANDS + ["near", "nearphrase", "neartalk", "talk", "recorded", "sound"]:
            if name in ("nearphrase", "neartalk") and STAGE == 1:
                continue  # only the later stages use them
            parts, weights = [], []
            for folder, datadir in enumerate(datadirs):
                path = os.path.join(datadir, name + ".npz")
                if not os.path.exists(path):
                    if len(datadirs) > 1 and part == "valid":  # said once, not by every example maker
                        print(f"train.py: no {path}: its other folders' {name} only", flush=True)
                    continue
                audio, offsets = mapped(path)
                clips = [audio[offsets[i]:offsets[i + 1]] for i in range(len(offsets) - 1)]
                flags = phrases(datadir, name, len(clips))
                cut = int(len(clips) * (1 - HELD_OUT))
                held = slice(0, cut) if part == "train" else slice(cut, None)
                parts.append((clips[held], flags[held], 0 if part == "train" else cut, folder))
                weights.append(len(clips) if shares is None else shares[folder])
                if teacher and name != "sound":
                    posteriors = os.path.join(datadir, name + ".teacher.npy")
                    if not os.path.exists(posteriors):
                        sys.exit(f"train.py: no {posteriors}: run teacher.py {datadir} first")
                    self.teacher[folder, name] = (np.load(posteriors, mmap_mode="r"),
                                                  np.load(posteriors[:-4] + "-offsets.npy"))
            if not parts:
                if name in ("nearphrase", "neartalk"):
                    continue
                sys.exit(f"train.py: no {name}.npz in {', '.join(datadirs)}")
            if sum(weights) <= 0:
                sys.exit(f"train.py: the folders holding {name} all have a share of 0")
            self.sets[name] = parts
            self.odds[name] = np.array(weights, dtype=np.float64) / sum(weights)

    def pick(self, rng, name, with_flag=False):
        parts = self.sets[name]
        # One folder draws as before, so that its runs stay what they were.
        clips, flags, first, folder = parts[0 if len(parts) == 1 else rng.choice(len(parts), p=self.odds[name])]
        i = rng.integers(len(clips))
        self.last = (folder, name, first + int(i))
        x = clips[i].astype(np.float32) / 32768.0
        return (x, flags[i]) if with_flag else x

    def context(self, rng):
        """Talk around a command: synthetic presenter talk, or recorded speech."""
        return self.pick(rng, "recorded" if rng.random() < 0.3 else "talk")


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
    share = ([0.25, 0.1, 0.05, 0.38, 0.05, 0.05, 0.12] if STAGE == 4
             else [0.18, 0.18, 0.08, 0.3, 0.08, 0.08, 0.1])
    kind = rng.choice(["pink", "brown", "white", "babble", "keyboard", "hum", "sound"], p=share)
    if kind == "sound":  # recorded effects and music
        clip = corpus.pick(rng, "sound")
        clip = np.tile(clip, n // max(1, len(clip)) + 2)
        start = int(rng.integers(0, len(clip) - n))
        return clip[start:start + n].copy()
    if kind == "babble":
        x = np.zeros(n, dtype=np.float32)
        for _ in range(int(rng.integers(3, 8))):
            talk = corpus.pick(rng, "recorded" if rng.random() < 0.4 else "talk")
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
    """The near speaker's whole track in a room: the command, the sound-alikes and the talk
    around them alike."""
    if rng.random() < 0.7:  # far field: meeting rooms and halls, half of them ROOMS's
        return channel.room(x, rng, (0.3, 1.5), (-5.0, 10.0), ROOMS)
    return channel.room(x, rng, (0.15, 0.4), (5.0, 15.0))


def put(track, clip, at):
    end = min(len(track), at + len(clip))
    if end > at >= 0:
        track[at:end] += clip[: end - at]


def example(rng, corpus, lead=0.0, ends=None):
    """One training example: audio (SAMPLES,), a frame label per feature frame, the near
    speaker's presence and, where the teacher's posteriors are loaded, their phone targets
    per frame with the frames that have one. With `lead`, that many seconds more sound
    before it (everything placed that much later), for a network that needs to have heard
    more before its first scored frame; with `ends`, the labels are those of frames ending
    at these times (seconds) instead of the feature frames'."""
    samples = SAMPLES + int(round(lead * RATE))
    frames = (samples - kwsnet.WINDOW) // kwsnet.HOP + 1
    if ends is None:
        ends = (np.arange(frames) * kwsnet.HOP + kwsnet.WINDOW) / RATE
    labels = np.zeros(len(ends), dtype=np.int64)
    speech = np.zeros(samples, dtype=np.float32)
    said = []  # (folder, set, index, first sample) of the near speaker's utterances

    def place(track, clip, at):
        if 0 <= at < len(track):
            said.append((*corpus.last, at))
        put(track, clip, at)
    lo, hi = WINDOW_S
    if STAGE == 1:
        what = rng.choice(["command", "near", "talk", "recorded", "quiet"],
                          p=[0.46, 0.17, 0.2, 0.13, 0.04])
    elif STAGE == 2:  # more phrases that hold a command's word and are none
        what = rng.choice(["command", "near", "nearphrase", "talk", "recorded", "quiet"],
                          p=[0.4, 0.12, 0.12, 0.2, 0.12, 0.04])
    elif STAGE == 3:  # and more sentences that do
        what = rng.choice(["command", "near", "nearphrase", "neartalk", "talk", "recorded",
                           "quiet"], p=[0.34, 0.1, 0.12, 0.16, 0.12, 0.12, 0.04])
    else:  # commands in noise and rooms again, "thank you" most, and sound-alikes alone
        what = rng.choice(["command", "near", "nearphrase", "neartalk", "talk", "recorded",
                           "quiet"], p=[0.36, 0.12, 0.1, 0.16, 0.1, 0.12, 0.04])
    span = None
    if what in ("command", "near", "nearphrase"):
        if what != "command":
            word_name = what
        elif STAGE == 4:
            word_name = COMMANDS[int(rng.choice(3, p=[0.3, 0.3, 0.4]))]
        else:
            word_name = COMMANDS[int(rng.integers(3))]
        word, phrase = corpus.pick(rng, word_name, with_flag=True)
        end = lead + rng.uniform(min(1.0, 2.6 - len(word) / RATE), 2.6)
        start = max(lead + 0.05, end - len(word) / RATE)
        end = start + len(word) / RATE
        place(speech, word, int(start * RATE))
        span = (int(start * RATE), int(end * RATE))
        if rng.random() < 0.6:  # talk before, ending at a pause
            talk = corpus.context(rng)
            stop = start - rng.uniform(0.12, 1.0)
            place(speech, talk, int((stop - len(talk) / RATE) * RATE))
        if rng.random() < 0.4:  # talk after
            place(speech, corpus.context(rng), int((end + rng.uniform(0.3, 1.0)) * RATE))
        if what == "command":
            k = COMMANDS.index(word_name) + 1
            labels[(ends > start + 0.1) & (ends <= end + hi + 0.13)] = -100
            if phrase:  # a phrase's key comes at its end, never after its first words
                labels[(ends > start + 0.1) & (ends < end - 0.05)] = 0
            labels[(ends >= end + lo) & (ends <= end + hi)] = k
    elif what in ("talk", "neartalk", "recorded"):
        t = lead + rng.uniform(-2.0, 1.5)
        while t < lead + SECONDS:
            talk = corpus.pick(rng, what)
            place(speech, talk, int(t * RATE))
            t += len(talk) / RATE + rng.uniform(0.1, 1.2)
    present = presence(speech, frames)
    if rng.random() < (0.5 if STAGE == 4 else 0.35):
        speech = reverb(rng, speech)
    peak = np.abs(speech).max()
    if peak > 0:
        speech *= 10 ** (rng.uniform(-42, -1) / 20) / peak
    audio = speech
    if rng.random() < (0.85 if STAGE == 4 else 0.75) or peak == 0:
        # The noise's level is set against the word's own, as a listener hears it; the
        # earlier stages set it against all the speech, talk around the word included.
        heard = speech[span[0]:span[1]] if STAGE == 4 and span else speech
        active = heard[np.abs(heard) > 1e-4]
        level = active.std() if len(active) else 10 ** (rng.uniform(-60, -20) / 20)
        n = noise(rng, corpus, samples)
        snr = rng.uniform(0, 10) if STAGE == 4 and rng.random() < 0.6 else rng.uniform(0, 25)
        audio = audio + n * (level / (n.std() + 1e-9)) * 10 ** (-snr / 20)
    audio = audio + rng.standard_normal(samples).astype(np.float32) * 10 ** (rng.uniform(-95, -65) / 20)
    if rng.random() < 0.5:  # another microphone
        audio = channel.microphone(audio, rng)
    if rng.random() < 0.15:  # a narrow channel (5 kHz and below)
        audio = channel.lowpass(audio, rng.uniform(3500, 6500))
    target, taught = teaching(corpus, said, frames)
    return np.clip(audio, -1, 1).astype(np.float32), labels, present, target, taught


def teaching(corpus, said, frames):
    """The teacher's phone posteriors for the feature frames the near speaker's utterances
    cover, taken TEACHER_DELAY frames back: the network hears a phone's whole sound
    before it names it, as the teacher (which looks ahead) does."""
    if not corpus.teacher:
        return np.zeros((frames, 0), dtype=np.float16), np.zeros(frames, dtype=bool)
    phones = next(iter(corpus.teacher.values()))[0].shape[1]
    target = np.zeros((frames, phones), dtype=np.float16)
    taught = np.zeros(frames, dtype=bool)
    middles = (np.arange(frames) - TEACHER_DELAY) * kwsnet.HOP + kwsnet.WINDOW // 2
    for folder, name, i, at in said:
        posteriors, offsets = corpus.teacher[folder, name]
        # PocketSphinx's frame t: a 410-sample window every 160 samples.
        t = np.rint((middles - at - 205) / 160).astype(np.int64)
        inside = (t >= 0) & (t < offsets[i + 1] - offsets[i])
        target[inside] = posteriors[offsets[i] + t[inside]]
        taught[inside] = True
    return target, taught


def presence(speech, frames):
    """Per feature frame, 1 where the near speaker's own sound (before room and noise) is
    within 35 dB of its loudest frame."""
    power = np.square(speech[: (frames - 1) * kwsnet.HOP + kwsnet.WINDOW]).astype(np.float64)
    cum = np.concatenate([[0.0], np.cumsum(power)])
    starts = np.arange(frames) * kwsnet.HOP
    energy = cum[starts + kwsnet.WINDOW] - cum[starts]
    top = energy.max()
    if top <= 0:
        return np.zeros(frames, dtype=np.float32)
    return (energy > top * 10 ** -3.5).astype(np.float32)


class Stream(torch.utils.data.IterableDataset):
    def __init__(self, datadirs, seed, batch, first_step=0, teacher=False, shares=None):
        self.datadirs, self.seed, self.batch, self.first_step = datadirs, seed, batch, first_step
        self.teacher, self.shares = teacher, shares

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        corpus = Corpus(self.datadirs, "train", self.teacher, self.shares)
        # A resumed run draws examples it has not drawn before.
        rng = np.random.default_rng([self.seed, wid, self.first_step])
        while True:
            batch = zip(*(example(rng, corpus) for _ in range(self.batch)))
            yield tuple(torch.from_numpy(np.stack(part)) for part in batch)


def validation(datadirs, seed, count, shares=None):
    corpus = Corpus(datadirs, "valid", shares=shares)
    rng = np.random.default_rng([seed, 999])
    xs, ys, *_ = zip(*(example(rng, corpus) for _ in range(count)))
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
    global STAGE, WINDOW_S, ROOMS
    ap = argparse.ArgumentParser()
    ap.add_argument("datadir", help="make_data.py's folder, or several, comma-separated, whose "
                                    "sets are joined")
    ap.add_argument("out")
    ap.add_argument("--steps", type=int, default=7000)
    ap.add_argument("--batch", type=int, default=48)
    ap.add_argument("--seed", type=int, default=1)
    # Leave a share of the machine to the rest of it: at most 4 example makers and 6
    # threads of arithmetic.
    ap.add_argument("--workers", type=int, default=max(1, min(4, (os.cpu_count() or 2) - 1)))
    ap.add_argument("--threads", type=int, default=max(1, min(6, os.cpu_count() or 1)))
    ap.add_argument("--smooth", type=int, default=SMOOTH)
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--init", help="start from these weights (a .pt of an earlier run)")
    ap.add_argument("--stage", type=int, default=3, choices=(1, 2, 3, 4))
    ap.add_argument("--channels", type=int, default=128)
    ap.add_argument("--presence", type=float, default=0.3,
                    help="weight of the speech-presence aid in the loss (0: none)")
    ap.add_argument("--teacher", type=float, default=0.0,
                    help="weight of the teacher's phone posteriors in the loss (0: none; "
                         "needs teacher.py's files)")
    ap.add_argument("--window", type=float, nargs=2, default=WINDOW_S,
                    help="seconds after a command's end that are the command")
    ap.add_argument("--rooms", help="rooms.py's image-source bank: half of the far-field rooms "
                                    "from it (default: channel.rir()'s alone)")
    ap.add_argument("--shares", help="one weight per data folder, comma-separated: a set several "
                                     "folders hold is drawn from each by its share among them "
                                     "(default: by their numbers of utterances)")
    a = ap.parse_args()
    datadirs = a.datadir.split(",")
    shares = None
    if a.shares:
        shares = [float(s) for s in a.shares.split(",")]
        if len(shares) != len(datadirs) or min(shares) < 0:
            sys.exit("train.py: --shares needs one weight of 0 or more per data folder")
    STAGE = a.stage
    if a.rooms:  # before the example makers start, which inherit it
        ROOMS = channel.load_bank(a.rooms)
    WINDOW_S = tuple(a.window)
    torch.manual_seed(a.seed)
    torch.set_num_threads(a.threads)

    feats = kwsnet.Features()
    phones = 0
    if a.teacher > 0:
        with open(os.path.join(datadirs[0], "teacher-phones.txt")) as f:
            phones = len(f.read().split())
    net = kwsnet.Net(channels=a.channels, presence=a.presence > 0, phones=phones)
    # Normalisation from a first batch of examples.
    vx, vy = validation(datadirs, a.seed, 400, shares)
    with torch.no_grad():
        f = feats(vx[:200])
        net.mean.copy_(f.mean(dim=(0, 2)))
        net.scale.copy_(1.0 / (f.std(dim=(0, 2)) + 1e-3))
    if a.init:
        # A stage may train other aids than the one before: an aid's head this run lacks
        # is dropped, one it adds starts afresh; every other weight must match.
        got = net.load_state_dict(torch.load(a.init), strict=False)
        wrong = [k for k in got.missing_keys + got.unexpected_keys
                 if not k.startswith(("presence.", "phones."))]
        if wrong:
            sys.exit(f"train.py: {a.init} does not fit this network: {', '.join(wrong)}")
    print(f"parameters: {sum(p.numel() for p in net.parameters())}, "
          f"receptive field {net.receptive_field()} frames", flush=True)

    opt = torch.optim.AdamW(net.parameters(), lr=a.lr, weight_decay=1e-4)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=a.lr, total_steps=a.steps,
                                                pct_start=0.05)
    # An interrupted run goes on from its last checkpoint.
    checkpoint = a.out + ".ckpt"
    first = 0
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        net.load_state_dict(state["net"])
        opt.load_state_dict(state["opt"])
        first = state["step"]
        if state["sched"]["total_steps"] == a.steps:
            sched.load_state_dict(state["sched"])
        else:  # resumed with another length: the same schedule's shape over the new length
            sched = torch.optim.lr_scheduler.OneCycleLR(
                opt, max_lr=a.lr, total_steps=a.steps, pct_start=0.05, last_epoch=first - 1)
        print(f"resuming at step {first}", flush=True)
    loader = torch.utils.data.DataLoader(Stream(datadirs, a.seed, a.batch, first, a.teacher > 0, shares),
                                         batch_size=None, num_workers=a.workers)
    weight = torch.tensor({1: [1.0, 2.0, 2.0, 2.0]}.get(
        a.stage, [1.0, 1.5, 1.5, 1.5]))
    t0 = time.time()
    running = 0.0
    step = first
    for x, y, p, target, taught in loader:
        if step >= a.steps:
            break
        net.train()
        # Another speaker's vocal tract for every example, and a few masked bands and
        # moments, so that the few training voices stand for many.
        f = feats(x, warp=torch.empty(len(x)).uniform_(0.8, 1.22))
        logits, speaking, named = net.heads(specaugment(f))
        loss = F.cross_entropy(logits, y, weight=weight, ignore_index=-100)
        if speaking is not None:
            loss = loss + a.presence * F.binary_cross_entropy_with_logits(speaking, p)
        if named is not None:  # cross-entropy against the teacher's posteriors
            taught = taught.float()
            ce = -(target.float().transpose(1, 2) * F.log_softmax(named, dim=1)).sum(dim=1)
            loss = loss + a.teacher * (ce * taught).sum() / taught.sum().clamp(min=1.0)
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        running = 0.98 * running + 0.02 * float(loss) if step > first else float(loss)
        step += 1
        if step % 200 == 0:
            print(f"step {step}: loss {running:.4f} ({time.time() - t0:.0f} s)", flush=True)
        if step % 500 == 0 or step == a.steps:
            torch.save({"net": net.state_dict(), "opt": opt.state_dict(),
                        "sched": sched.state_dict(), "step": step}, checkpoint + ".part")
            os.replace(checkpoint + ".part", checkpoint)
            torch.save(net.state_dict(), a.out + ".pt")
        if step % 2000 == 0 or step == a.steps:
            net.eval()
            report(judge(net, feats, vx, vy, a.smooth))
            kwsnet.export(net, a.out, RECIPE, a.smooth)
    torch.save(net.state_dict(), a.out + ".pt")
    if os.path.exists(checkpoint):
        os.remove(checkpoint)


if __name__ == "__main__":
    main()
