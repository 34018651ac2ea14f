#!/usr/bin/python3
"""Writes a judging corpus spoken only by voices the detector was never trained on, in the
benchmark's manifest form, so that `kws_bench` can measure how well it generalises:

    make_heldout.py OUTDIR        then   build/bench/kws_bench OUTDIR/manifest.csv

Clips: each command by every held-out voice, clean, at -35 dBFS, and in pink, brown and
babble noise at 10 and 5 dB. Negative: ten minutes of talk and sound-alike words."""

import argparse
import os
import random
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_data  # noqa: E402
import texts  # noqa: E402
import train  # noqa: E402

RATE = 16000
# Absent from voices.txt: other flite and festival speakers, other espeak variants.
VOICES = [
    "flite:slt", "flite:kal", "fest:ked_diphone", "fest:cmu_us_slt_arctic_hts",
    "espeak:en-us+f1", "espeak:en-us+m1", "espeak:en-gb+m3", "espeak:en-gb-x-rp+klatt2",
    "espeak:en-gb-scotland+f4", "espeak:en-029+m2", "espeak:en-us-nyc+m5",
    "espeak:en-gb-x-gbclan+m6", "espeak:en+steph", "espeak:en-us+quincy",
]
CONDITIONS = ["clean", "quiet-35dBFS", "pink-10dB", "brown-10dB", "babble-10dB", "pink-5dB",
              "brown-5dB", "babble-5dB"]


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(x * 32768, -32768, 32767).astype("<i2").tobytes())


def say(text, voice, rng):
    with tempfile.TemporaryDirectory() as workdir:
        x = make_data.trim(make_data.speak(text, voice, rng, workdir))
    return x.astype(np.float32) / 32768.0


class Babble:
    """Talk of held-out voices, for babble noise; it never holds the commands' words."""

    def __init__(self, rng):
        self.sets = {"talk": [say(texts.talk(rng, 0.0), rng.choice(VOICES), rng) for _ in range(12)]}

    def pick(self, rng, name):
        return self.sets[name][rng.integers(len(self.sets[name]))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    a = ap.parse_args()
    os.makedirs(os.path.join(a.outdir, "clips"), exist_ok=True)
    rng = random.Random("vocadeck-heldout")
    nrng = np.random.default_rng(7)
    babble = Babble(rng)
    rows = []
    for voice in VOICES:
        for label, spellings in texts.COMMANDS.items():
            for condition in CONDITIONS:
                word = say(rng.choice(spellings), voice, rng)
                lead = int(0.5 * RATE)
                x = np.zeros(lead + len(word) + RATE, dtype=np.float32)
                x[lead:lead + len(word)] = word / (np.abs(word).max() + 1e-9) * 10 ** (-6 / 20)
                if condition == "quiet-35dBFS":
                    x *= 10 ** (-29 / 20)
                elif condition != "clean":
                    kind, snr = condition.split("-")
                    if kind == "babble":
                        n = sum(np.resize(babble.pick(nrng, "talk"), len(x)) for _ in range(5))
                    else:
                        n = train.colored(nrng, len(x), kind)
                    level = x[lead:lead + len(word)].std()
                    x = x + n / (n.std() + 1e-9) * level * 10 ** (-float(snr[:-2]) / 20)
                name = f"clips/{label}-{len(rows):04d}.wav"
                write_wav(os.path.join(a.outdir, name), x)
                rows.append(f"{name},{label},0.500,{(lead + len(word)) / RATE:.3f},clip,"
                            f"{condition},{voice}")
    # Negative talk: sentences and sound-alikes said alone, with pauses as in a talk.
    parts, seconds = [], 0.0
    while seconds < 600:
        voice = rng.choice(VOICES)
        text = rng.choice(texts.NEAR_MISSES) if rng.random() < 0.3 else texts.talk(rng, 0.5)
        x = say(text, voice, rng) * 10 ** (rng.uniform(-20, -3) / 20)
        pause = np.zeros(int(rng.uniform(0.4, 1.5) * RATE), dtype=np.float32)
        parts += [x, pause]
        seconds += (len(x) + len(pause)) / RATE
    write_wav(os.path.join(a.outdir, "negative.wav"), np.concatenate(parts))
    rows.append("negative.wav,,,,negative,talk,held-out voices")
    with open(os.path.join(a.outdir, "manifest.csv"), "w") as f:
        f.write("file,label,start_s,end_s,kind,condition,voice\n" + "\n".join(rows) + "\n")
    print(f"{len(rows) - 1} clips, {seconds / 60:.1f} min of negative talk")


if __name__ == "__main__":
    main()
