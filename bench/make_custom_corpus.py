#!/usr/bin/python3
"""A judging corpus for custom words, in kws_bench's manifest form with the words
themselves as labels:

    make_custom_corpus.py OUTDIR --words "forward,go back,that's all" [--natural DIR]

Every word said alone and after a short lead ("okay, ...") by espeak-ng's held-out
variants (training/heldout-voices.txt: never used to learn the words), clean, quiet, in
pink noise at 10 dB and in a small room; with --natural DIR (the folder of natural.py,
which speaks Kokoro and Piper voices with onnxruntime from the Hugging Face cache), by
natural.py's held-out natural voices too. Negatives: presenter talk from training/texts.py
and words that share sounds with the custom ones, said by the same voices. Sessions
(--sessions per voice family): talk with the words said after pauses, which time a word's
end to its key. Fixed seeds.
Then: build/bench/kws_bench OUTDIR/manifest.csv --custom "forward,go back,that's all"."""

import argparse
import os
import random
import subprocess
import sys

import numpy as np
import soundfile

RATE = 16000
HERE = os.path.dirname(os.path.abspath(__file__))
TRAINING = os.path.join(HERE, "..", "training")


def espeak_voices():
    out = []
    with open(os.path.join(TRAINING, "heldout-voices.txt")) as f:
        for line in f:
            line = line.split("#")[0].split()
            if line and line[0].startswith("espeak:") and "mb-" not in line[0]:
                out.append(line[0].split(":", 1)[1])
    return out


def espeak(text, voice, rng):
    raw = subprocess.run(["espeak-ng", "-v", voice, "-s", str(rng.randint(130, 200)),
                          "-p", str(rng.randint(30, 70)), "--stdout", text],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    x = np.frombuffer(raw[44:], dtype="<i2").astype(np.float64)
    n = int(len(x) * RATE / 22050)
    return np.interp(np.arange(n) * 22050 / RATE, np.arange(len(x)), x)


def pink(n, rng):
    w = np.random.default_rng(rng.randint(0, 1 << 30)).normal(0, 1, n)
    f = np.fft.rfft(w)
    f[1:] /= np.sqrt(np.arange(1, len(f)))
    return np.fft.irfft(f, n)


def room(x, rng):
    g = np.random.default_rng(rng.randint(0, 1 << 30))
    n = int(RATE * rng.uniform(0.25, 0.45))
    ir = g.normal(0, 1, n) * np.exp(-np.arange(n) / (RATE * rng.uniform(0.05, 0.1)))
    ir[0] = 4.0
    y = np.convolve(x, ir / np.sqrt(np.sum(ir ** 2)))[:len(x) + n // 2]
    return y


def condition(x, name, rng):
    rms = lambda v: np.sqrt(np.mean(v ** 2)) + 1e-9
    x = x / rms(x) * 32768 * 10 ** (-20 / 20)
    if name == "quiet":
        x = x * 10 ** (-15 / 20)
    elif name == "noisy":
        x = x + pink(len(x), rng) / rms(pink(len(x), rng)) * rms(x) * 10 ** (-10 / 20)
    elif name == "room":
        x = room(x, rng)
    return x


def trimmed(x, below_db=40):
    """The sound without the silence the synthesiser puts before and after it, so that a
    word's end is where its sound ends."""
    loud = np.flatnonzero(np.abs(x) > np.max(np.abs(x)) * 10 ** (-below_db / 20))
    return x[loud[0]:loud[-1] + 1] if len(loud) else x


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("outdir")
    p.add_argument("--words", required=True)
    p.add_argument("--natural", help="the folder of natural.py (Kokoro and Piper voices)")
    p.add_argument("--training-build", default=os.path.join(HERE, "..", "build", "training"),
                   help="where npm/kokoro-js-1.2.1 is unpacked (natural.py's voices)")
    p.add_argument("--talk", type=int, default=60, help="stretches of talk per voice family")
    p.add_argument("--sessions", type=int, default=8,
                   help="stretches of talk per voice family with the words said after pauses")
    a = p.parse_args()
    words = [w.strip() for w in a.words.split(",")]
    assert len(words) == 3
    os.makedirs(os.path.join(a.outdir, "audio"), exist_ok=True)
    rng = random.Random(11)
    sys.path.insert(0, TRAINING)
    import texts  # noqa: E402

    voices = [("espeak", v) for v in espeak_voices()]
    say = {"espeak": lambda text, v: espeak(text, v, rng)}
    if a.natural:
        sys.path.insert(0, a.natural)
        import natural  # noqa: E402
        engines = natural.Engines(natural.kokoro_voices_dir(os.path.join(a.training_build, "x")), 2)
        held = [v for v, _, _ in natural.voice_list("natural-heldout.txt")]
        voices += [("natural", v) for v in held]
        nprng = np.random.default_rng(5)
        say["natural"] = lambda text, v: engines.say(text, v, nprng, mild=True).astype(np.float64)

    near = []
    for w in words:
        parts = w.split()
        near += [w + "s", "the " + w + " of it", parts[0]] + ([parts[-1]] if len(parts) > 1 else [])
    talk_lines = [texts.talk(random.Random(i)) if hasattr(texts, "talk") else None for i in range(a.talk)]
    talk_lines = [t for t in talk_lines if t] or ["so the next thing we looked at was the data",
                                                  "thank you all for coming today",
                                                  "as you can see on this slide the numbers went up"]
    rows = []
    n = 0
    conditions = ["clean", "quiet", "noisy", "room"]
    for family, voice in voices:
        for w in words:
            for lead in ("", "okay, "):
                cond = conditions[n % len(conditions)]
                x = say[family](lead + w, voice)
                x = condition(x, cond, rng)
                pad = np.zeros(int(0.5 * RATE))
                clip = np.concatenate([pad, x, pad])
                name = f"audio/c{n:05d}.flac"
                soundfile.write(os.path.join(a.outdir, name),
                                np.clip(clip, -32768, 32767).astype(np.int16), RATE)
                rows.append((name, w, 0.5, 0.5 + len(x) / RATE, "clip", cond, f"{family}:{voice}"))
                n += 1
    # Negatives: near words and talk, a few per voice, end to end per family.
    for family in sorted({f for f, _ in voices}):
        fam = [v for f, v in voices if f == family]
        parts = []
        for i, line in enumerate((near * 3)[:len(fam) * 2] + talk_lines):
            x = condition(say[family](line, fam[i % len(fam)]), conditions[i % 4], rng)
            parts += [x, np.zeros(int(0.6 * RATE))]
        name = f"audio/negative-{family}.flac"
        y = np.concatenate(parts)
        soundfile.write(os.path.join(a.outdir, name), np.clip(y, -32768, 32767).astype(np.int16), RATE)
        rows.append((name, "", "", "", "negative", "talk", family))
    # Sessions: talk with each word said after a pause, as in a presentation, to time
    # the word's end to its key (the benchmark's latency).
    for family in sorted({f for f, _ in voices}):
        fam = [v for f, v in voices if f == family]
        for i in range(a.sessions):
            voice = fam[i * 5 % len(fam)]
            parts, t = [], 0.0
            name = f"audio/session-{family}-{i:02d}.flac"
            for _ in range(8):
                talk = condition(say[family](rng.choice(talk_lines), voice), "clean", rng)
                pause = np.zeros(int(rng.uniform(0.5, 1.0) * RATE))
                w = words[rng.randrange(3)]
                x = trimmed(condition(say[family](w, voice), "clean", rng))
                gap = np.zeros(int(rng.uniform(0.6, 1.2) * RATE))
                parts += [talk, pause, x, gap]
                start = t + (len(talk) + len(pause)) / RATE
                rows.append((name, w, start, start + len(x) / RATE, "session", "in-talk", f"{family}:{voice}"))
                t = start + (len(x) + len(gap)) / RATE
            soundfile.write(os.path.join(a.outdir, name),
                            np.clip(np.concatenate(parts), -32768, 32767).astype(np.int16), RATE)
    with open(os.path.join(a.outdir, "manifest.csv"), "w") as f:
        f.write("file,label,start_s,end_s,kind,condition,voice\n")
        for r in rows:
            f.write(",".join(f'"{v}"' if isinstance(v, str) and "," in v else str(v) for v in r) + "\n")
    print(f"{a.outdir}/manifest.csv: {n} word clips, {len(voices)} voices")


if __name__ == "__main__":
    main()
