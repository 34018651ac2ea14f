#!/usr/bin/python3
"""Speaks the training utterances with the TTS engines of Debian (espeak-ng with its
MBROLA voices, flite, festival, Pico, RHVoice) and GnuSpeech (from npm), female and male
voices alike, each with a random rate, pitch, tempo and formant shift, a share of them
through a codec, and stores them as 16 kHz int16 arrays:

    make_data.py OUTDIR [--jobs N] [--scale X]

OUTDIR/<set>.npz holds `audio` (all utterances end to end) and `offsets` (N+1 indices);
the sets are next, previous, thankyou (one command each, alone or as a command phrase,
trimmed to its sound), near (sound-alike words and phrases said alone) and talk
(presenter sentences), nearphrase (phrases built like the command phrases that are not
commands), neartalk (sentences holding the commands' words); recorded.py adds the recorded sound. The same arguments give
the same files."""

import argparse
import multiprocessing
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import channel  # noqa: E402
import texts  # noqa: E402

RATE = 16000
HERE = os.path.dirname(os.path.abspath(__file__))
COUNTS = {"next": 4000, "previous": 4000, "thankyou": 4000, "near": 7000, "talk": 4000,
          "nearphrase": 5000, "neartalk": 4000}
PHRASE_SHARE = 0.45  # of each command's utterances, said as a command phrase
CODEC_SHARE = 0.3    # of every set's utterances, through a codec and back


def voices(name="voices.txt"):
    """(voice, gender, accented) per line of a voice list."""
    out = []
    with open(os.path.join(HERE, name)) as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                out.append((fields[0], fields[1], "accented" in fields[2:]))
    return out


def family(voice):
    """The engine family a voice belongs to: draws are spread over families, so that the
    hundreds of espeak variants do not drown the few other engines."""
    engine, name = voice.split(":", 1)
    if engine == "espeak" and name.startswith("mb-"):
        return "mbrola"
    return engine


def pick_voice(rng, all_voices):
    # Female and male alike, then an engine family, then a voice.
    gender = rng.choice(["female", "male"])
    pool = [v for v in all_voices if v[1] == gender]
    families = sorted({family(v[0]) for v in pool})
    fam = rng.choice(families)
    return rng.choice([v for v in pool if family(v[0]) == fam])


def speak(text, voice, rng, workdir, gender="male", mild=False):
    """The text as int16 samples at 16 kHz (mild: only a little pitch and tempo change,
    for judging); an engine's failure raises CalledProcessError."""
    engine, name = voice.split(":", 1)
    wav = os.path.join(workdir, "tts.wav")
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if engine == "espeak":
        cmd = ["espeak-ng", "-v", name, "-s", str(rng.randint(125, 215)),
               "-p", str(rng.randint(10, 90)), "-w", wav, text]
        subprocess.run(cmd, **quiet)
    elif engine == "flite":
        stretch = 100.0 / rng.uniform(85, 116)
        cmd = ["flite", "-voice", name, "--setf", f"duration_stretch={stretch:.3f}"]
        if rng.random() < 0.6:  # another speaking pitch: the few voices sound like more
            cmd += ["--setf", f"int_f0_target_mean={rng.uniform(85, 240):.0f}",
                    "--setf", f"int_f0_target_stddev={rng.uniform(8, 40):.0f}"]
        cmd += ["-t", text, "-o", wav]
        subprocess.run(cmd, **quiet)
    elif engine == "pico":
        marked = (f"<speed level='{rng.randint(75, 130)}'><pitch level='{rng.randint(70, 140)}'>"
                  f"{text}</pitch></speed>")
        subprocess.run(["pico2wave", "-l", name, "-w", wav, marked], **quiet)
    elif engine == "rhvoice":
        subprocess.run(["RHVoice-test", "-p", name, "-r", str(rng.randint(75, 140)),
                        "-t", str(rng.randint(70, 140)), "-o", wav], input=text.encode(),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elif engine == "gnuspeech":
        subprocess.run(["node", os.path.join(HERE, "gnuspeech", "say.mjs"), name,
                        f"{rng.uniform(0.85, 1.15):.3f}", wav], input=text.encode(), **quiet)
    else:
        stretch = 100.0 / rng.uniform(85, 116)
        pitch = ""
        if rng.random() < 0.6:
            pitch = (f"(set! int_lr_params (list (list 'target_f0_mean {rng.uniform(85, 230):.0f}) "
                     f"(list 'target_f0_std {rng.uniform(10, 40):.0f}) (list 'model_f0_mean 170) "
                     "(list 'model_f0_std 34)))")
        scheme = f"(begin (voice_{name}) {pitch} (Parameter.set 'Duration_Stretch {stretch:.3f}))"
        subprocess.run(["text2wave", "-eval", scheme, "-o", wav], input=text.encode(), **quiet)
    # sox's pitch moves formants with the pitch, which stands in for vocal-tract length;
    # male voices go further up, female ones further down, so each stands for the other too.
    cents = rng.uniform(-350, 700) if gender == "male" else rng.uniform(-600, 400)
    tempo = rng.uniform(0.8, 1.25)
    if mild:
        cents, tempo = rng.uniform(-150, 150), rng.uniform(0.92, 1.08)
    out = subprocess.run(
        ["sox", wav, "-t", "raw", "-r", str(RATE), "-b", "16", "-e", "signed-integer",
         "-c", "1", "-", "pitch", f"{cents:.0f}", "tempo", "-s", f"{tempo:.3f}"],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(out, dtype=np.int16)


def trim(x, margin=0.02):
    """Cuts the silence the engines put around an utterance (35 dB below its loudest)."""
    hop = RATE // 100
    n = len(x) // hop
    if n == 0:
        return x
    e = (x[: n * hop].astype(np.float64).reshape(n, hop) ** 2).mean(axis=1) + 1e-3
    db = 10 * np.log10(e)
    on = np.nonzero(db > db.max() - 35)[0]
    a = max(0, on[0] * hop - int(margin * RATE))
    b = min(len(x), (on[-1] + 1) * hop + int(margin * RATE))
    return x[a:b]


def utterance_rng(kind, index):
    return random.Random(f"vocadeck-kws-{kind}-{index}")


def is_phrase(kind, index):
    """Whether a command utterance is a command phrase (the first draw of its seed)."""
    return utterance_rng(kind, index).random() < PHRASE_SHARE


def utterance_text(kind, rng):
    """What an utterance of a set says (the seed's first draws; natural.py draws the same)."""
    if kind in texts.COMMANDS:
        pool = texts.PHRASES[kind] if rng.random() < PHRASE_SHARE else texts.COMMANDS[kind]
        text = rng.choice(pool)
    elif kind == "near":
        text = rng.choice(texts.NEAR_MISSES)
        text = rng.choice([text, text.capitalize() + ".", text + "?"])
    elif kind == "nearphrase":
        text = texts.near_phrase(rng)
        text = rng.choice([text, text[0].upper() + text[1:] + ".", text + "?"])
    elif kind == "neartalk":  # only sentences holding the commands' words or sound-alikes
        text = texts.talk(rng, 1.0)
    else:
        text = texts.talk(rng)
    return text


def job(args):
    kind, index = args
    rng = utterance_rng(kind, index)
    text = utterance_text(kind, rng)
    voice = pick_voice(rng, VOICES)
    with tempfile.TemporaryDirectory() as workdir:
        for _ in range(3):
            try:
                x = trim(speak(text, voice[0], rng, workdir, voice[1]))
                if rng.random() < CODEC_SHARE:
                    x = channel.codec(x, np.random.default_rng(rng.getrandbits(32)))
                return x
            except subprocess.CalledProcessError:
                voice = pick_voice(rng, VOICES)
    raise RuntimeError(f"no voice could say {text!r}")


VOICES = voices()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--jobs", type=int, default=max(1, min(8, os.cpu_count() or 1)))
    ap.add_argument("--scale", type=float, default=1.0, help="share of the full data set")
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    with multiprocessing.Pool(a.jobs) as pool:
        for kind, count in COUNTS.items():
            n = max(1, int(count * a.scale))
            path = os.path.join(a.outdir, kind + ".npz")
            if os.path.exists(path):  # made by an earlier, interrupted run
                continue
            clips = pool.map(job, [(kind, i) for i in range(n)], chunksize=8)
            offsets = np.cumsum([0] + [len(c) for c in clips])
            np.savez(path + ".part.npz", audio=np.concatenate(clips), offsets=offsets)
            os.replace(path + ".part.npz", path)
            print(f"{kind}: {n} utterances, {offsets[-1] / RATE / 60:.1f} min", flush=True)


if __name__ == "__main__":
    main()
