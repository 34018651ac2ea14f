#!/usr/bin/python3
"""Writes a judging corpus in the benchmark's manifest form, spoken only by voices held
out of training (heldout-voices.txt: whole speakers, never trained on) and recorded
speech of held-out speakers (recorded.py), so that `kws_bench` measures how well the
detector generalises:

    make_heldout.py OUTDIR [--hours H] [--natural-hours H] [--jobs N]
    make_heldout.py OUTDIR --natural-only [--hours H]    (the natural voices' part alone)
    make_heldout.py ALL.csv --merge A/manifest.csv B/manifest.csv
    make_heldout.py OUTDIR --sox-rooms SOX.npz [--rooms-only]   (rooms of another kind)
    make_heldout.py OUTDIR --words "forward,go back,that's all" --sox-rooms SOX.npz
                                 (custom words' clips and sessions, no negatives)
    make_heldout.py OUTDIR --words ... --training-voices --voices N   (the same, to tune on)
    build/bench/kws_bench OUTDIR/manifest.csv --config learned

Clips (each held-out voice, each command): the word alone clean and as a command
phrase; at -35 dBFS; in pink noise at 10 dB, babble at 10, 5 and 0 dB; far field in a
meeting room (reverberation 0.4-0.8 s, direct-to-reverberant ratio 0 to +8 dB) and a hall
(1.0-1.5 s, -5 to 0 dB); through a 5 kHz channel; through a codec; fast and slow.
Sessions: talk with commands (words and phrases) after pauses, for latency. Negative:
H hours (default 10) of talk: synthetic presenter talk, clean, in noise and far field,
near-miss words and sentences, and the held-out recorded speech. The manifest's eighth
column names the voice's groups (female, male, accented, recorded). The natural voices held
out of natural.py's sets (natural-heldout.txt, and Piper's en_GB-cori-high) make a part of
their own, in every condition, their files named natural-*, their voices kokoro:/piper:.
With --sox-rooms (rooms.py's sox bank, a kind of room training never uses), every
meeting-room and hall clip has a twin, the same utterance in a sox room (sox-room: 0.4-0.8
s, 0 to +8 dB; sox-hall: 1.0-2.0 s, -5 to 0 dB), and each part's far talk one as long in
sox rooms (talk-far-sox); --rooms-only adds only these to OUTDIR's existing corpus, its
twins read from its manifest. With --words, the same voices and conditions say three
custom words instead of the commands (their phrases: the word after "okay", "so" or "and
now"), the manifest's labels being the words, for `kws_bench --custom`; the negative talk,
which does not depend on the words, is the commands' corpus's."""

import argparse
import multiprocessing
import os
import random
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel  # noqa: E402
import make_data  # noqa: E402
import natural  # noqa: E402
import recorded  # noqa: E402
import texts  # noqa: E402
import train  # noqa: E402

RATE = 16000
VOICES = make_data.voices("heldout-voices.txt")
# The natural voices held out of natural.py's training sets, and Piper's British voice,
# which no training set uses.
NATURAL = natural.voice_list("natural-heldout.txt") + [("piper:en_GB-cori-high", "female", False)]
VOICES_DIR = None
ENGINES = None
CONDITIONS = ["clean", "phrase", "quiet-35dBFS", "pink-10dB", "babble-10dB", "babble-5dB",
              "babble-0dB", "meeting-room", "hall", "lowpass-5kHz", "codec", "fast", "slow"]
NEGATIVE_FILE_S = 1800.0
CUSTOM_WORDS = False  # --words: clips and sessions of custom words only
# The conditions in sox's rooms, each a twin of one of channel.rir()'s, and its ranges:
# reverberation (s), direct-to-reverberant ratio (dB).
SOX_ROOMS = {"sox-room": ("meeting-room", (0.4, 0.8), (0.0, 8.0)),
             "sox-hall": ("hall", (1.0, 2.0), (-5.0, 0.0)),
             "talk-far-sox": ("talk-far", (0.4, 1.5), (-5.0, 8.0))}
SOX_BANK = None


def group(voice):
    return " ".join([voice[1]] + (["accented"] if voice[2] else []))


def manifest_name(voice):
    """kokoro:NAME, kokoro:A*w+B*w for a blend, piper:NAME, or the espeak-era engine:voice."""
    return voice[0].replace("kokoro-blend:", "kokoro:", 1)


def say(text, voice, rng, tempo=1.0):
    """Float samples of a held-out voice: its own rate and pitch, a little perturbed."""
    global ENGINES
    if voice[0].split(":", 1)[0] in natural.ENGINE_NAMES:
        if ENGINES is None:  # one per process, its models loaded when first needed
            ENGINES = natural.Engines(VOICES_DIR, 1)
        x = make_data.trim(ENGINES.say(text, voice[0], rng, mild=True))
        x = x.astype(np.float32) / 32768.0
    else:
        with tempfile.TemporaryDirectory() as workdir:
            x = make_data.speak(text, voice[0], rng, workdir, voice[1], mild=True)
            x = make_data.trim(x).astype(np.float32) / 32768.0
    if tempo != 1.0:
        x = sox_tempo(x, tempo)
    return x


def sox_tempo(x, tempo):
    raw = subprocess.run(
        ["sox", "-t", "raw", "-r", str(RATE), "-b", "16", "-e", "signed-integer", "-c", "1", "-",
         "-t", "raw", "-", "tempo", "-s", f"{tempo:.3f}"],
        input=np.clip(x * 32768, -32768, 32767).astype("<i2").tobytes(), check=True,
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float32) / 32768.0


def write_audio(path, x):
    """16-bit FLAC (through sox)."""
    pcm = np.clip(x * 32768, -32768, 32767).astype("<i2").tobytes()
    subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-b", "16", "-e", "signed-integer", "-c", "1",
                    "-", path], input=pcm, check=True)


class Babble:
    """Talk of held-out voices and held-out recorded speech, for babble noise; it never
    holds the commands' words."""

    def __init__(self, talk, speech):
        self.talk, self.speech = talk, speech

    def make(self, rng, n):
        x = np.zeros(n, dtype=np.float32)
        for _ in range(5):
            pool = self.speech if self.speech and rng.random() < 0.4 else self.talk
            clip = pool[int(rng.integers(len(pool)))]
            clip = np.tile(clip, n // max(1, len(clip)) + 2)
            start = int(rng.integers(0, len(clip) - n))
            seg = clip[start:start + n]
            x += seg / (seg.std() + 1e-6)
        return x


def unclipped(x):
    """x, or x lowered to a peak of -1 dBFS where it would clip: a sox room's resonances
    can raise a voice's harmonics by several dB."""
    peak = np.abs(x).max()
    return x * (0.89 / peak) if peak > 0.89 else x


def add_noise(x, noise, level, snr_db):
    return x + noise / (noise.std() + 1e-9) * level * 10 ** (-snr_db / 20)


def clip_job(args):
    index, voice, label, condition, prefix = args
    rng = random.Random(f"heldout-{prefix}{index}")
    nrng = np.random.default_rng(index + (100000 if prefix else 0))
    pool = texts.PHRASES[label] if condition == "phrase" else texts.COMMANDS[label]
    tempo = {"fast": 1.3, "slow": 0.78}.get(condition, 1.0)
    word = say(rng.choice(pool), voice, rng, tempo)
    word = word / (np.abs(word).max() + 1e-9) * 10 ** (rng.uniform(-12, -3) / 20)
    lead = int(0.5 * RATE)
    x = np.zeros(lead + len(word) + RATE, dtype=np.float32)
    x[lead:lead + len(word)] = word
    level = word.std()
    if condition == "quiet-35dBFS":
        x *= 10 ** (-35 / 20) / (np.abs(x).max() + 1e-9)
    elif condition == "meeting-room":
        x = channel.room(x, nrng, (0.4, 0.8), (0.0, 8.0))
        x = add_noise(x, train.colored(nrng, len(x), "pink"), level, 30)
    elif condition == "hall":
        x = channel.room(x, nrng, (1.0, 1.5), (-5.0, 0.0))
        x = add_noise(x, train.colored(nrng, len(x), "pink"), level, 30)
    elif condition in SOX_ROOMS:
        _, rt60, drr = SOX_ROOMS[condition]
        x = channel.room_from_bank(x, nrng, SOX_BANK, rt60, drr)
        x = unclipped(add_noise(x, train.colored(nrng, len(x), "pink"), level, 30))
    elif condition == "lowpass-5kHz":
        x = channel.lowpass(x, 5000)
    elif condition == "codec":
        x = channel.codec(np.clip(x * 32768, -32768, 32767).astype(np.int16), nrng)
        x = x.astype(np.float32) / 32768.0
    elif condition.startswith(("pink", "babble")):
        kind, snr = condition.split("-")
        n = BABBLE.make(nrng, len(x)) if kind == "babble" else train.colored(nrng, len(x), kind)
        x = add_noise(x, n, level, float(snr[:-2]))
    return x, lead / RATE, (lead + len(word)) / RATE


def session_job(args):
    """About a minute of one voice's talk with eight commands after pauses."""
    index, voice, prefix = args
    rng = random.Random(f"heldout-{prefix}session-{index}")
    parts, rows, t = [], [], 0.0
    for k in range(8):
        for _ in range(rng.randint(1, 2)):
            talk = say(texts.talk(rng, 0.4), voice, rng) * 0.5
            pause = np.zeros(int(rng.uniform(0.3, 1.0) * RATE), dtype=np.float32)
            parts += [talk, pause]
            t += (len(talk) + len(pause)) / RATE
        label = rng.choice(list(texts.COMMANDS))
        pool = texts.PHRASES[label] if rng.random() < 0.5 else texts.COMMANDS[label]
        word = say(rng.choice(pool), voice, rng) * 0.5
        gap = np.zeros(int(rng.uniform(0.5, 1.2) * RATE), dtype=np.float32)
        parts += [np.zeros(int(0.3 * RATE), dtype=np.float32), word, gap]
        rows.append((label, t + 0.3, t + 0.3 + len(word) / RATE))
        t += 0.3 + (len(word) + len(gap)) / RATE
    return np.concatenate(parts), rows


def talk_job(args):
    index, kind, prefix = args
    rng = random.Random(f"heldout-{prefix}talk-{index}")
    voice = VOICES[rng.randrange(len(VOICES))]
    if kind == "near":
        text = rng.choice(texts.NEAR_MISSES) if rng.random() < 0.5 else texts.talk(rng, 1.0)
    else:
        text = texts.talk(rng, 0.5)
    return say(text, voice, rng) * 10 ** (rng.uniform(-20, -3) / 20)


def stream(pieces, rng, seconds):
    """Pieces with pauses as in a talk, cut into files of at most NEGATIVE_FILE_S."""
    files, parts, length = [], [], 0.0
    for x in pieces:
        pause = np.zeros(int(rng.uniform(0.4, 1.5) * RATE), dtype=np.float32)
        parts += [x, pause]
        length += (len(x) + len(pause)) / RATE
        if length >= NEGATIVE_FILE_S:
            files.append(np.concatenate(parts))
            parts, length = [], 0.0
        if sum(len(f) for f in files) / RATE + length >= seconds:
            break
    if parts:
        files.append(np.concatenate(parts))
    return files


def babble_job(i):
    rng = random.Random(f"heldout-babble-{i}")
    return say(texts.talk(rng, 0.0), VOICES[i * 7 % len(VOICES)], rng)


def init_babble(talk, speech):
    global BABBLE
    BABBLE = Babble(talk, speech)


def write_part(pool, outdir, voices, prefix, hours, sessions, recorded_s, babble_talk, speech,
               rows, reps=3):
    """Clips, sessions and negative talk of one set of voices; file names and seeds begin
    with `prefix`, so that two parts can share a folder or a merged manifest."""
    rng = random.Random(f"vocadeck-heldout{prefix}")
    nrng = np.random.default_rng(7 + len(prefix))
    who = "natural held-out voices" if prefix else "held-out voices"
    # Every voice says every command in every condition; the few voices of engines other
    # than espeak's variants three times, so that their groups hold enough clips.
    jobs = []
    for voice in voices:
        for label in texts.COMMANDS:
            for condition in CONDITIONS:
                for _ in range(1 if voice[0].startswith("espeak:en") else reps):
                    jobs.append((len(jobs), voice, label, condition, prefix))
    for (i, voice, label, condition, _), (x, start, end) in zip(
            jobs, pool.imap(clip_job, jobs, chunksize=4)):
        name = f"clips/{prefix}{re.sub('[^a-z]+', '', label.lower())}-{i:05d}.flac"
        write_audio(os.path.join(outdir, name), x)
        rows.append(f"{name},{label},{start:.3f},{end:.3f},clip,{condition},{manifest_name(voice)},"
                    f"{group(voice)}")
    print(f"{len(jobs)} clips", flush=True)
    talks = [(i, voices[i * 3 % len(voices)], prefix) for i in range(sessions)]
    for (i, voice, _), (x, marks) in zip(talks, pool.imap(session_job, talks)):
        name = f"{prefix}session-{i:02d}.flac"
        write_audio(os.path.join(outdir, name), x)
        for label, start, end in marks:
            rows.append(f"{name},{label},{start:.3f},{end:.3f},session,in-talk,"
                        f"{manifest_name(voice)},{group(voice)}")
    print(f"{len(talks)} sessions", flush=True)
    if CUSTOM_WORDS:
        return rng
    # Negative talk: near misses, presenter talk (clean, in noise, far); the recorded
    # speech fills the rest of the hours.
    synthetic_s = max(0.0, hours * 3600 - recorded_s)
    plan = [("near", 0.08), ("talk", 0.62), ("talk-noisy", 0.18), ("talk-far", 0.12)]
    count = 0
    for condition, share in plan:
        want = synthetic_s * share
        kind = "near" if condition == "near" else "talk"
        # About six seconds an utterance with its pause; a few more for safety.
        n = int(want / 5.5) + 20
        pieces = pool.imap(talk_job, [(count + j, kind, prefix) for j in range(n)], chunksize=8)
        count += n
        for f, x in enumerate(stream(pieces, rng, want)):
            if condition == "talk-noisy":
                kinds = ["pink", "brown", "babble"]
                k = kinds[f % 3]
                noise = babble_noise(babble_talk, speech, nrng, len(x)) if k == "babble" \
                    else train.colored(nrng, len(x), k)
                x = add_noise(x, noise, x[np.abs(x) > 1e-3].std(), nrng.uniform(5, 15))
            elif condition == "talk-far":
                x = channel.room(x, nrng, (0.4, 1.5), (-5.0, 8.0))
            name = f"{prefix}negative-{condition}-{f:02d}.flac"
            write_audio(os.path.join(outdir, name), x)
            rows.append(f"{name},,,,negative,{condition},{who},")
            print(f"{name}: {len(x) / RATE / 60:.1f} min", flush=True)
    return rng


def sox_part(pool, outdir, lines, prefix, voices):
    """Of one part's manifest lines: its meeting-room and hall clips' twins in sox's rooms
    (the same seeds, so the same utterance), and its far talk's length of talk in them."""
    by_name = {manifest_name(v): v for v in voices}
    jobs, said, far_s, who = [], [], 0.0, None
    for line in lines:
        name, label, start, end, kind, condition, voice = line.split(",")[:7]
        base = os.path.basename(name)
        if base.startswith("natural-") != (prefix == "natural-"):
            continue
        twin = [c for c, (of, _, _) in SOX_ROOMS.items() if of == condition]
        if kind == "clip" and twin:
            if voice not in by_name:
                sys.exit(f"make_heldout.py: {name}'s voice {voice} is no held-out voice here")
            index = int(base[len(prefix) + len(label) + 1:-len(".flac")])
            jobs.append((index, by_name[voice], label, twin[0], prefix))
            said.append((float(start), float(end)))
        elif kind == "negative" and twin:
            far_s += float(subprocess.run(["sox", "--i", "-D", os.path.join(outdir, name)],
                                          check=True, capture_output=True, text=True).stdout)
            who = voice
    rows, same = [], 0
    for (i, voice, label, condition, _), (x, start, end), was in zip(
            jobs, pool.imap(clip_job, jobs, chunksize=4), said):
        name = f"clips/{prefix}{label}-{i:05d}-{condition}.flac"
        write_audio(os.path.join(outdir, name), x)
        rows.append(f"{name},{label},{start:.3f},{end:.3f},clip,{condition},{manifest_name(voice)},"
                    f"{group(voice)}")
        same += abs(start - was[0]) < 0.0015 and abs(end - was[1]) < 0.0015
    print(f"{len(jobs)} clips in sox rooms, {same} of them as long as their twins", flush=True)
    rng = random.Random(f"vocadeck-heldout{prefix}sox")
    nrng = np.random.default_rng([7, len(prefix), 1])
    _, rt60, drr = SOX_ROOMS["talk-far-sox"]
    n = int(far_s / 5.5) + 20
    # Seeds far past the other talk's, so that this is other talk.
    pieces = pool.imap(talk_job, [(1000000 + j, "talk", prefix) for j in range(n)], chunksize=8)
    for f, x in enumerate(stream(pieces, rng, far_s) if far_s > 0 else []):
        x = unclipped(channel.room_from_bank(x, nrng, SOX_BANK, rt60, drr))
        name = f"{prefix}negative-talk-far-sox-{f:02d}.flac"
        write_audio(os.path.join(outdir, name), x)
        rows.append(f"{name},,,,negative,talk-far-sox,{who},")
        print(f"{name}: {len(x) / RATE / 60:.1f} min", flush=True)
    return rows


def load_sox_rooms(path):
    global SOX_BANK
    SOX_BANK = channel.load_bank(path)
    for condition, (_, rt60, drr) in SOX_ROOMS.items():
        t, d = SOX_BANK["rt60"], SOX_BANK["drr"]
        n = int(((t >= rt60[0]) & (t <= rt60[1]) & (d >= drr[0]) & (d <= drr[1])).sum())
        print(f"{condition}: {n} of {path}'s rooms", flush=True)
        if n < 10:
            sys.exit(f"make_heldout.py: {path} has too few rooms for {condition}")


def rooms_only(outdir, jobs):
    """The sox rooms' conditions added to OUTDIR's corpus (any of them there before
    replaced)."""
    path = os.path.join(outdir, "manifest.csv")
    with open(path) as f:
        lines = [line for line in f.read().splitlines()[1:]
                 if line and line.split(",")[5] not in SOX_ROOMS]
    prefixes = sorted({"natural-" if os.path.basename(line.split(",")[0]).startswith("natural-")
                       else "" for line in lines})
    if prefixes == ["natural-"]:  # a --natural-only corpus: its talk theirs too
        VOICES[:] = NATURAL
    rows = []
    with multiprocessing.Pool(jobs) as pool:
        for prefix in prefixes:
            rows += sox_part(pool, outdir, lines, prefix, VOICES + NATURAL)
    with open(path + ".part", "w") as f:
        f.write(HEADER + "\n".join(lines + rows) + "\n")
    os.replace(path + ".part", path)
    print(f"{path}: {len(rows)} rows added", flush=True)


def merge(out, manifests):
    """One manifest of several corpora, its file names relative to its own folder (kws_bench
    reads one manifest, its files relative to it)."""
    rows = []
    for m in manifests:
        with open(m) as f:
            lines = f.read().splitlines()[1:]
        where = os.path.relpath(os.path.dirname(os.path.abspath(m)),
                                os.path.dirname(os.path.abspath(out)))
        rows += [os.path.normpath(os.path.join(where, line.split(",", 1)[0])) + "," +
                 line.split(",", 1)[1] for line in lines if line]
    with open(out, "w") as f:
        f.write(HEADER + "\n".join(rows) + "\n")
    print(f"{out}: {len(rows)} rows", flush=True)


HEADER = "file,label,start_s,end_s,kind,condition,voice,group\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir", help="the corpus's folder (with --merge: the merged manifest)")
    ap.add_argument("--hours", type=float, default=10.0, help="hours of negative talk")
    ap.add_argument("--natural-hours", type=float, default=2.0,
                    help="hours of negative talk by the natural voices")
    ap.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    ap.add_argument("--voices", type=int, default=0, help="only this many voices (a quick look)")
    ap.add_argument("--natural-only", action="store_true",
                    help="only the natural voices' part (its negatives: --hours)")
    ap.add_argument("--natural-reps", type=int, default=3,
                    help="clips a natural voice says per command and condition")
    ap.add_argument("--natural-babble", choices=["recorded", "talk"], default="recorded",
                    help="with --natural-only: babble of the held-out recordings and talk, "
                         "or of the voices' talk alone (no recordings to load)")
    ap.add_argument("--sox-rooms", metavar="SOX.npz",
                    help="rooms.py's sox bank: also the clips and far talk in its rooms")
    ap.add_argument("--rooms-only", action="store_true",
                    help="with --sox-rooms: only those, added to OUTDIR's existing corpus")
    ap.add_argument("--words", help="three custom words, comma-separated, in place of the commands")
    ap.add_argument("--training-voices", action="store_true",
                    help="the training voices instead of the held-out ones: a corpus to tune on")
    ap.add_argument("--merge", nargs="+", metavar="MANIFEST",
                    help="write OUTDIR as one manifest of these corpora's manifests")
    a = ap.parse_args()
    if a.words:
        global CUSTOM_WORDS
        CUSTOM_WORDS = True
        words = [w.strip() for w in a.words.split(",")]
        texts.COMMANDS.clear()
        texts.PHRASES.clear()
        for w in words:
            texts.COMMANDS[w] = [w]
            texts.PHRASES[w] = [f"okay, {w}", f"so, {w}", f"and now, {w}"]
    if a.merge:
        merge(a.outdir, a.merge)
        return
    if a.rooms_only and not a.sox_rooms:
        sys.exit("make_heldout.py: --rooms-only needs --sox-rooms")
    if a.sox_rooms:
        load_sox_rooms(a.sox_rooms)
    if a.training_voices:
        VOICES[:] = make_data.voices("voices.txt")
        NATURAL[:] = natural.voice_list("natural-voices.txt")
        random.Random(5).shuffle(VOICES)
        random.Random(5).shuffle(NATURAL)
        del NATURAL[8:]  # as many as the held-out ones, roughly
    if a.voices:
        del VOICES[a.voices:]
        del NATURAL[a.voices:]
    if a.natural_only:
        VOICES[:] = NATURAL  # the babble talk too
    global VOICES_DIR
    VOICES_DIR = natural.kokoro_voices_dir(a.outdir)
    os.makedirs(os.path.join(a.outdir, "clips"), exist_ok=True)
    if a.rooms_only:
        rooms_only(a.outdir, a.jobs)
        return
    with multiprocessing.Pool(a.jobs) as pool:
        sources = [(p, raw) for p, kind, _g, raw in recorded.files("heldout") if kind == "speech"]
        if a.natural_only and a.natural_babble == "talk":
            sources = []
        speech = [s.astype(np.float32) / 32768.0 for s in pool.starmap(recorded.load, sources, 16)
                  if len(s) > RATE // 10]
        babble_talk = pool.map(babble_job, range(16))
    print(f"held-out recorded speech: {len(speech)} files, "
          f"{sum(len(s) for s in speech) / RATE / 3600:.2f} h", flush=True)
    rows = []
    with multiprocessing.Pool(a.jobs, initializer=init_babble,
                              initargs=(babble_talk, speech)) as pool:
        if a.natural_only:
            write_part(pool, a.outdir, NATURAL, "natural-", a.hours, 2 * len(NATURAL), 0.0,
                       babble_talk, speech, rows, a.natural_reps)
        else:
            recorded_s = sum(len(s) for s in speech) / RATE
            rng = write_part(pool, a.outdir, VOICES, "", a.hours, 30, recorded_s, babble_talk,
                             speech, rows)
            write_part(pool, a.outdir, NATURAL, "natural-", a.natural_hours, 2 * len(NATURAL),
                       0.0, babble_talk, speech, rows, a.natural_reps)
        if SOX_BANK is not None:
            for prefix in ["natural-"] if a.natural_only else ["", "natural-"]:
                rows += sox_part(pool, a.outdir, list(rows), prefix, VOICES + NATURAL)
    if not a.natural_only and not CUSTOM_WORDS:
        for f, x in enumerate(stream(iter(speech), rng, 1e9)):
            name = f"negative-recorded-{f:02d}.flac"
            write_audio(os.path.join(a.outdir, name), x)
            rows.append(f"{name},,,,negative,recorded,held-out recordings,recorded")
            print(f"{name}: {len(x) / RATE / 60:.1f} min", flush=True)
    with open(os.path.join(a.outdir, "manifest.csv"), "w") as f:
        f.write(HEADER + "\n".join(rows) + "\n")


def babble_noise(talk, speech, rng, n):
    return Babble(talk, speech).make(rng, n)


if __name__ == "__main__":
    main()
