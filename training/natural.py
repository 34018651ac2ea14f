#!/usr/bin/python3
"""Speaks make_data.py's sets with natural-sounding neural voices: Kokoro-82M (ONNX, its
voices from kokoro-js, and new speakers mixed from their style vectors) and two Piper
voices, run with onnxruntime from the Hugging Face cache:

    natural.py OUTDIR [--jobs N] [--threads T] [--scale X] [--holdout] [--first N]

The sets, their sizes' ratios, texts, trimming and codec share are make_data.py's;
OUTDIR/<set>.npz holds `audio` (16 kHz int16, all utterances end to end) and `offsets`,
<set>.voices.txt each utterance's voice and <set>.texts.txt its text (one a line). An
interrupted run keeps the sets it finished. --holdout speaks with natural-heldout.txt's
voices instead (for looking at them; make_heldout.py --natural judges with them).
whisper_check.py then drops the clips Whisper does not hear as they were meant."""

import argparse
import functools
import json
import multiprocessing
import os
import random
import re
import subprocess
import sys
import time
import unicodedata

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import channel  # noqa: E402
import make_data  # noqa: E402
import texts  # noqa: E402

RATE = 16000
COUNTS = {"next": 3000, "previous": 3000, "thankyou": 3000, "near": 5000, "talk": 6000,
          "nearphrase": 3000, "neartalk": 3000}
PIPER_SHARE = 0.1    # of all utterances
ACCENT_SHARE = 0.37  # of Kokoro's: a third of all, Piper's voices being native
BLEND_SHARE = 0.3    # of Kokoro's: a new speaker mixed from two or three voices
KOKORO_REPO = "onnx-community/Kokoro-82M-v1.0-ONNX"
KOKORO_JS = "kokoro-js-1.2.1"
PIPER_REPO = "rhasspy/piper-voices"
PIPER_PATHS = {"en_US-ljspeech-medium": "en/en_US/ljspeech/medium/en_US-ljspeech-medium",
               "en_US-john-medium": "en/en_US/john/medium/en_US-john-medium",
               "en_GB-cori-high": "en/en_GB/cori/high/en_GB-cori-high"}
# Kept for judging the product from outside: never spoken, not even mixed.
JUDGING = {"af_bella", "af_sarah", "am_michael", "am_eric", "bf_emma", "bm_george", "hf_alpha",
           "zm_yunxi", "ef_dora", "im_nicola"}
# Kokoro's own punctuation, which it reads as prosody; espeak-ng speaks what lies between.
PUNCT = ';:,.!?¡¿—…"«»“”(){}[]'
PUNCT_RE = re.compile(r"(\s*[" + re.escape(PUNCT) + r"]+\s*)+")


def voice_list(name):
    """(voice, gender, accented) per line of natural-voices.txt or natural-heldout.txt
    (what follows a # is a comment)."""
    out = []
    with open(os.path.join(HERE, name)) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                out.append((fields[0], fields[1], "accented" in fields[2:]))
    return out


def voice_names(voice):
    """The Kokoro voices a kokoro: or kokoro-blend: voice is made of."""
    engine, what = voice.split(":", 1)
    if engine == "kokoro":
        return [what]
    return [part.split("*")[0] for part in what.split("+")] if engine == "kokoro-blend" else []


def check_lists():
    """Training voices, holdouts and judging voices never overlap."""
    train = {n for v in voice_list("natural-voices.txt") for n in voice_names(v[0])}
    held = {n for v in voice_list("natural-heldout.txt") for n in voice_names(v[0])}
    if train & held or (train | held) & JUDGING:
        sys.exit(f"natural.py: voice lists overlap: {sorted(train & held)} "
                 f"{sorted((train | held) & JUDGING)}")


ENGINE_NAMES = {"kokoro", "kokoro-blend", "piper"}


@functools.lru_cache(maxsize=None)
def hub_file(repo, name):
    """A file of a Hugging Face repository, downloaded once (the path asked once a process)."""
    from huggingface_hub import hf_hub_download
    return hf_hub_download(repo, name)


@functools.lru_cache(maxsize=None)
def piper_config(name):
    with open(hub_file(PIPER_REPO, PIPER_PATHS[name] + ".onnx.json")) as f:
        return json.load(f)


def kokoro_voices_dir(outdir):
    """kokoro-js's voice files, fetched with npm into OUTDIR's parent's npm/ if missing."""
    npm = os.path.join(os.path.dirname(os.path.abspath(outdir)), "npm")
    voices = os.path.join(npm, KOKORO_JS, "package", "voices")
    if not os.path.isdir(voices):
        os.makedirs(os.path.join(npm, KOKORO_JS), exist_ok=True)
        subprocess.run(["npm", "pack", "kokoro-js@1.2.1", "--silent"], cwd=npm, check=True)
        subprocess.run(["tar", "-xzf", KOKORO_JS + ".tgz", "-C", KOKORO_JS], cwd=npm, check=True)
    return voices


def espeak_ipa(text, lang):
    out = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", lang, text], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return " ".join(line.strip() for line in out.splitlines() if line.strip())


def phonemes(text, lang):
    """espeak-ng's IPA between the punctuation, which is kept (as kokoro-js does)."""
    out, at = [], 0
    for m in PUNCT_RE.finditer(text):
        if at < m.start():
            out.append(espeak_ipa(text[at:m.start()], lang))
        out.append(m.group(0))
        at = m.end()
    if at < len(text):
        out.append(espeak_ipa(text[at:], lang))
    return "".join(out).strip()


def kokoro_text(text):
    """kokoro-js's normalisation, for what the presenter texts hold (years, "yeah")."""
    text = re.sub(r"[‘’]", "'", text)
    text = re.sub(r"\b(y)eah?\b", r"\1e'a", text, flags=re.I)

    def year(m):
        y = m.group(0)
        n = int(y)
        if n < 1100 or n % 1000 < 10:
            return y
        hi, lo = y[:2], int(y[2:])
        if 100 <= n % 1000 <= 999 and lo == 0:
            return f"{hi} hundred"
        return f"{hi} oh {lo}" if lo < 10 else f"{hi} {lo}"
    return re.sub(r"\b\d{4}\b", year, text).strip()


def kokoro_phonemes(text, british):
    ipa = phonemes(kokoro_text(text), "en-gb" if british else "en-us")
    ipa = ipa.replace("ʲ", "j").replace("r", "ɹ").replace("x", "k").replace("ɬ", "l")
    ipa = re.sub(r"(?<=[a-zɹː])(?=hˈʌndɹɪd)", " ", ipa)
    ipa = re.sub(r" z(?=[" + re.escape(PUNCT) + r" ]|$)", "z", ipa)
    if not british:
        ipa = re.sub(r"(?<=nˈaɪn)ti(?!ː)", "di", ipa)
    return ipa.strip()


def resample(x, rate):
    """float32 samples at `rate` to 16 kHz int16 (sox's resampler), peak at -3 dBFS."""
    x = x / (np.abs(x).max() + 1e-9) * 0.7
    out = subprocess.run(
        ["sox", "-t", "raw", "-r", str(rate), "-e", "float", "-b", "32", "-c", "1", "-",
         "-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", "16", "-", "rate", "-h"],
        input=x.astype("<f4").tobytes(), check=True, stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL).stdout
    return np.frombuffer(out, dtype="<i2").astype(np.int16)


class Engines:
    """The ONNX sessions and voice vectors of one process, loaded when first needed."""

    def __init__(self, voices_dir, threads, model="onnx/model.onnx"):
        self.voices_dir, self.threads, self.model = voices_dir, threads, model
        self.sessions, self.styles = {}, {}
        self.vocab = None

    def session(self, key, path):
        if key not in self.sessions:
            import onnxruntime as ort
            opts = ort.SessionOptions()
            opts.intra_op_num_threads = self.threads
            opts.inter_op_num_threads = 1
            # Without the arena a process holds a few hundred MB less: many run side by side.
            opts.enable_cpu_mem_arena = False
            self.sessions[key] = ort.InferenceSession(path, opts, providers=["CPUExecutionProvider"])
        return self.sessions[key]

    def style(self, name):
        if name not in self.styles:
            v = np.fromfile(os.path.join(self.voices_dir, name + ".bin"), dtype="<f4")
            self.styles[name] = v.reshape(-1, 256)
        return self.styles[name]

    def kokoro(self, text, voice, speed):
        """float32 samples at 24 kHz."""
        if self.vocab is None:
            with open(hub_file(KOKORO_REPO, "tokenizer.json")) as f:
                self.vocab = json.load(f)["model"]["vocab"]
        engine, what = voice.split(":", 1)
        if engine == "kokoro":
            styles, names = self.style(what), [what]
        else:
            parts = [p.split("*") for p in what.split("+")]
            names = [p[0] for p in parts]
            styles = sum(float(w) * self.style(n) for n, w in parts)
        british = all(n.startswith("b") for n in names)
        ids = [self.vocab[c] for c in kokoro_phonemes(text, british) if c in self.vocab][:510]
        row = styles[min(len(ids), len(styles) - 1)][None, :]
        s = self.session("kokoro", hub_file(KOKORO_REPO, self.model))
        out = s.run(None, {"input_ids": np.array([[0] + ids + [0]], dtype=np.int64),
                           "style": row.astype(np.float32),
                           "speed": np.array([speed], dtype=np.float32)})[0]
        return out.reshape(-1)

    def piper(self, text, name, length_scale, noise_scale, noise_w):
        """float32 samples and their rate."""
        path = hub_file(PIPER_REPO, PIPER_PATHS[name] + ".onnx")
        config = piper_config(name)
        table = config["phoneme_id_map"]
        ipa = unicodedata.normalize("NFD", phonemes(text, config["espeak"]["voice"]))
        # Piper's own framing: start, then every phoneme followed by the pad, then end.
        ids = table["^"] + table["_"]
        for c in ipa:
            if c in table:
                ids += table[c] + table["_"]
        ids += table["$"]
        s = self.session(name, path)
        out = s.run(None, {"input": np.array([ids], dtype=np.int64),
                           "input_lengths": np.array([len(ids)], dtype=np.int64),
                           "scales": np.array([noise_scale, length_scale, noise_w],
                                              dtype=np.float32)})[0]
        return out.reshape(-1), config["audio"]["sample_rate"]

    def say(self, text, voice, rng, mild=False):
        """16 kHz int16 samples of a voice with a random rate (mild: closer to its own)."""
        engine, what = voice.split(":", 1)
        if engine == "piper":
            lo, hi = (0.92, 1.08) if mild else (0.8, 1.25)
            x, rate = self.piper(text, what, rng.uniform(lo, hi), rng.uniform(0.45, 0.85),
                                 rng.uniform(0.6, 1.0))
            return resample(x, rate)
        lo, hi = (0.92, 1.08) if mild else (0.8, 1.25)
        return resample(self.kokoro(text, voice, rng.uniform(lo, hi)), 24000)


def pick_voice(rng, voices):
    """Half female, half male; Piper a tenth of the time, else a Kokoro voice, accented
    about a third of the time, and in a share of them a mix of two or three voices."""
    gender = rng.choice(["female", "male"])
    if HOLDOUT:  # the held-out voices, blends given whole
        return rng.choice([v for v in voices if v[1] == gender])
    if rng.random() < PIPER_SHARE:
        pool = [v for v in voices if v[0].startswith("piper:") and v[1] == gender]
        return rng.choice(pool)
    accented = rng.random() < ACCENT_SHARE
    pool = [v for v in voices if v[0].startswith("kokoro:") and v[1] == gender
            and v[2] == accented]
    if rng.random() >= BLEND_SHARE:
        return rng.choice(pool)
    members = rng.sample(pool, rng.choice([2, 3]))
    weights = [rng.uniform(0.2, 1.0) for _ in members]
    total = sum(weights)
    what = "+".join(f"{v[0].split(':', 1)[1]}*{w / total:.3f}" for v, w in zip(members, weights))
    return ("kokoro-blend:" + what, gender, accented)


def utterance_rng(kind, index):
    return random.Random(f"vocadeck-natural-{kind}-{index}")


def job(args):
    kind, index = args
    rng = utterance_rng(kind, index)
    text = make_data.utterance_text(kind, rng)
    voice = pick_voice(rng, VOICES)
    for _ in range(3):
        try:
            x = make_data.trim(ENGINES.say(text, voice[0], rng))
            if len(x) < RATE // 10:
                raise RuntimeError("no sound")
            if rng.random() < make_data.CODEC_SHARE:
                x = channel.codec(x, np.random.default_rng(rng.getrandbits(32)))
            return x, voice[0], text
        except (RuntimeError, subprocess.CalledProcessError):
            voice = pick_voice(rng, VOICES)
    raise RuntimeError(f"no voice could say {text!r}")


HOLDOUT = False


def init(voices, voices_dir, threads, model, holdout):
    global VOICES, ENGINES, HOLDOUT
    VOICES, HOLDOUT = voices, holdout
    ENGINES = Engines(voices_dir, threads, model)


def write_set(outdir, kind, clips, names, said):
    path = os.path.join(outdir, kind + ".npz")
    offsets = np.cumsum([0] + [len(c) for c in clips])
    for suffix, lines in (("voices", names), ("texts", said)):
        with open(os.path.join(outdir, f"{kind}.{suffix}.txt"), "w") as f:
            f.write("".join(line + "\n" for line in lines))
    np.savez(path + ".part.npz", audio=np.concatenate(clips), offsets=offsets)
    os.replace(path + ".part.npz", path)
    return offsets[-1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("outdir")
    ap.add_argument("--jobs", type=int, default=max(1, min(6, os.cpu_count() or 1)))
    ap.add_argument("--threads", type=int, default=2, help="onnxruntime threads a process")
    ap.add_argument("--scale", type=float, default=1.0, help="share of the full data set")
    ap.add_argument("--holdout", action="store_true", help="the held-out voices instead")
    ap.add_argument("--model", default="onnx/model.onnx", help="Kokoro's ONNX file in its repo")
    ap.add_argument("--sets", nargs="*", default=list(COUNTS))
    ap.add_argument("--first", type=int, default=0,
                    help="the first utterance's number: another folder's sets go on from there")
    a = ap.parse_args()
    check_lists()
    voices = voice_list("natural-heldout.txt" if a.holdout else "natural-voices.txt")
    os.makedirs(a.outdir, exist_ok=True)
    voices_dir = kokoro_voices_dir(a.outdir)
    for name in ["tokenizer.json", a.model]:  # fetched once, before the workers start
        hub_file(KOKORO_REPO, name)
    for path in PIPER_PATHS.values():
        hub_file(PIPER_REPO, path + ".onnx")
        hub_file(PIPER_REPO, path + ".onnx.json")
    with multiprocessing.Pool(a.jobs, initializer=init,
                              initargs=(voices, voices_dir, a.threads, a.model, a.holdout)) as pool:
        for kind in a.sets:
            n = max(1, int(COUNTS[kind] * a.scale))
            if os.path.exists(os.path.join(a.outdir, kind + ".npz")):  # an earlier run's
                continue
            start = time.time()
            done = pool.map(job, [(kind, a.first + i) for i in range(n)], chunksize=4)
            samples = write_set(a.outdir, kind, [d[0] for d in done], [d[1] for d in done],
                                [d[2] for d in done])
            took = time.time() - start
            print(f"{kind}: {n} utterances, {samples / RATE / 3600:.2f} h, {took / 60:.1f} min, "
                  f"{took * a.jobs / n:.2f} s an utterance a process", flush=True)


if __name__ == "__main__":
    main()
