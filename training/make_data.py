#!/usr/bin/python3
"""Speaks the training utterances with the TTS engines of Debian (espeak-ng, flite,
festival), each with a random rate, pitch, tempo and formant shift, and stores them as
16 kHz int16 arrays:

    make_data.py OUTDIR [--jobs N] [--scale X]

OUTDIR/<set>.npz holds `audio` (all utterances end to end) and `offsets` (N+1 indices);
the sets are next, previous, thankyou (one command each, trimmed to its sound), near
(sound-alike words said alone) and talk (presenter sentences). The same arguments give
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
import texts  # noqa: E402

RATE = 16000
HERE = os.path.dirname(os.path.abspath(__file__))
COUNTS = {"next": 3000, "previous": 3000, "thankyou": 3000, "near": 5000, "talk": 3000}


def voices():
    with open(os.path.join(HERE, "voices.txt")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def pick_voice(rng, all_voices):
    # Spread the draws over the engines rather than over the (mostly espeak) voice names.
    by_engine = {}
    for v in all_voices:
        by_engine.setdefault(v.split(":")[0], []).append(v)
    engine = rng.choices(["espeak", "flite", "fest"], weights=[0.4, 0.45, 0.15])[0]
    return rng.choice(by_engine[engine])


def speak(text, voice, rng, workdir):
    """The text as int16 samples at 16 kHz, or None when an engine fails."""
    engine, name = voice.split(":", 1)
    wav = os.path.join(workdir, "tts.wav")
    if engine == "espeak":
        cmd = ["espeak-ng", "-v", name, "-s", str(rng.randint(135, 205)),
               "-p", str(rng.randint(20, 80)), "-w", wav, text]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elif engine == "flite":
        stretch = 100.0 / rng.uniform(88, 114)
        cmd = ["flite", "-voice", name, "--setf", f"duration_stretch={stretch:.3f}"]
        if rng.random() < 0.6:  # another speaking pitch: the few voices sound like more
            cmd += ["--setf", f"int_f0_target_mean={rng.uniform(85, 240):.0f}",
                    "--setf", f"int_f0_target_stddev={rng.uniform(8, 40):.0f}"]
        cmd += ["-t", text, "-o", wav]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        stretch = 100.0 / rng.uniform(88, 114)
        pitch = ""
        if rng.random() < 0.6:
            pitch = (f"(set! int_lr_params (list (list 'target_f0_mean {rng.uniform(85, 230):.0f}) "
                     f"(list 'target_f0_std {rng.uniform(10, 40):.0f}) (list 'model_f0_mean 170) "
                     "(list 'model_f0_std 34)))")
        scheme = f"(begin (voice_{name}) {pitch} (Parameter.set 'Duration_Stretch {stretch:.3f}))"
        subprocess.run(["text2wave", "-eval", scheme, "-o", wav], input=text.encode(),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # sox's pitch moves formants with the pitch, which stands in for vocal-tract length.
    cents = rng.uniform(-350, 500)
    tempo = rng.uniform(0.82, 1.22)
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


def job(args):
    kind, index = args
    rng = random.Random(f"vocadeck-kws-{kind}-{index}")
    if kind in texts.COMMANDS:
        text = rng.choice(texts.COMMANDS[kind])
    elif kind == "near":
        text = rng.choice(texts.NEAR_MISSES)
        text = rng.choice([text, text.capitalize() + ".", text + "?"])
    else:
        text = texts.talk(rng)
    voice = pick_voice(rng, VOICES)
    with tempfile.TemporaryDirectory() as workdir:
        for _ in range(3):
            try:
                return trim(speak(text, voice, rng, workdir))
            except subprocess.CalledProcessError:
                voice = pick_voice(rng, VOICES)
    raise RuntimeError(f"no voice could say {text!r}")


VOICES = voices()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--jobs", type=int, default=os.cpu_count())
    ap.add_argument("--scale", type=float, default=1.0, help="share of the full data set")
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    with multiprocessing.Pool(a.jobs) as pool:
        for kind, count in COUNTS.items():
            n = max(1, int(count * a.scale))
            clips = pool.map(job, [(kind, i) for i in range(n)], chunksize=8)
            offsets = np.cumsum([0] + [len(c) for c in clips])
            np.savez(os.path.join(a.outdir, kind + ".npz"), audio=np.concatenate(clips),
                     offsets=offsets)
            print(f"{kind}: {n} utterances, {offsets[-1] / RATE / 60:.1f} min", flush=True)


if __name__ == "__main__":
    main()
