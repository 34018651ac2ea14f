"""What lies between a speaker and the detector: rooms, microphones, codecs. The same
treatment is given to commands, talk and recorded sound alike, so that no channel ever
tells the network "not a command"."""

import subprocess

import numpy as np

RATE = 16000

# ffmpeg round trips: (encoder arguments, container, sample rate on the wire)
CODECS = [
    (["-c:a", "libopus", "-b:a", "{k}k"], "ogg", 16000, (8, 32)),
    (["-c:a", "libmp3lame", "-b:a", "{k}k"], "mp3", 16000, (24, 64)),
    (["-c:a", "g722"], "g722", 16000, None),
    (["-c:a", "pcm_mulaw"], "wav", 8000, None),
    (["-c:a", "libgsm"], "gsm", 8000, None),
    (["-c:a", "libspeex", "-b:a", "{k}k"], "ogg", 16000, (8, 24)),
]


def codec(x, rng):
    """int16 samples through a random codec and back (same length), or x if ffmpeg fails."""
    args, fmt, rate, kbps = CODECS[int(rng.integers(len(CODECS)))]
    k = int(rng.integers(kbps[0], kbps[1] + 1)) if kbps else 0
    enc = [a.format(k=k) for a in args]
    try:
        coded = subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", "-",
             "-ar", str(rate), *enc, "-f", fmt, "-"],
            input=x.astype("<i2").tobytes(), check=True, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL).stdout
        out = subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-f", fmt, "-i", "-", "-f", "s16le", "-ar", str(RATE),
             "-ac", "1", "-"],
            input=coded, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    except (subprocess.CalledProcessError, OSError):
        return x
    y = np.frombuffer(out, dtype="<i2").astype(np.int16)
    # Codecs add a delay of their own; keep the clip's length and its start.
    if len(y) >= len(x):
        return y[: len(x)]
    return np.concatenate([y, np.zeros(len(x) - len(y), dtype=np.int16)])


def rir(rng, rt60, drr_db):
    """A room's impulse response: a direct path, then a diffuse tail decaying by 60 dB in
    rt60 seconds, scaled so that direct energy / tail energy = drr_db."""
    length = int(min(rt60, 1.6) * RATE)
    t = np.arange(length) / RATE
    tail = rng.standard_normal(length) * np.exp(-6.9 * t / rt60)
    # A few early reflections, and no tail before the first of them.
    gap = int(rng.uniform(0.002, 0.012) * RATE)
    tail[:gap] = 0
    for _ in range(int(rng.integers(2, 6))):
        at = int(rng.uniform(0.003, 0.03) * RATE)
        tail[at] += rng.uniform(-1, 1) * 3
    # Higher frequencies die sooner in a real room.
    tail = np.convolve(tail, [0.5, 0.5], mode="same") if rng.random() < 0.7 else tail
    tail /= np.sqrt((tail ** 2).sum()) + 1e-12
    h = tail * 10 ** (-drr_db / 20)
    h[0] += 1.0
    return h / np.sqrt((h ** 2).sum())


def convolve(x, h):
    n = len(x) + len(h)
    size = 1 << (n - 1).bit_length()
    y = np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(h, size), size)[: len(x)]
    return y.astype(np.float32)


def room(x, rng, rt60=(0.3, 1.5), drr=(-5.0, 10.0), bank=None, share=0.5):
    """x in one of rir()'s rooms, or with `bank` (load_bank()'s) in `share` of the calls in
    any of the bank's (it holds the rooms it was made for). Without a bank the draws are
    those of before."""
    if bank is not None and rng.random() < share:
        return room_from_bank(x, rng, bank)
    return convolve(x, rir(rng, rng.uniform(*rt60), rng.uniform(*drr)))


def load_bank(path):
    """rooms.py's bank: its responses (views into one array) and what each is."""
    with np.load(path) as f:
        rirs, offsets = f["rirs"], f["offsets"]
        bank = {k: f[k] for k in ("rt60", "drr", "distance", "kind", "settings")}
    bank["rirs"] = [rirs[offsets[i]:offsets[i + 1]] for i in range(len(offsets) - 1)]
    bank["path"] = path
    return bank


def room_from_bank(x, rng, bank, rt60=None, drr=None):
    """x convolved with one of the bank's responses (unit energy, direct path first, as
    rir()'s), drawn among those within `rt60` (s) and `drr` (dB) when given."""
    keep = np.ones(len(bank["rirs"]), dtype=bool)
    if rt60 is not None:
        keep &= (bank["rt60"] >= rt60[0]) & (bank["rt60"] <= rt60[1])
    if drr is not None:
        keep &= (bank["drr"] >= drr[0]) & (bank["drr"] <= drr[1])
    which = np.nonzero(keep)[0]
    if not len(which):
        raise ValueError(f"{bank['path']}: no room with rt60 {rt60} and drr {drr}")
    return convolve(x, bank["rirs"][int(which[rng.integers(len(which))])])


def shaped(x, gains_db_at):
    """x filtered by a smooth gain curve given at a few frequencies (Hz -> dB)."""
    n = len(x)
    size = 1 << max(1, (n - 1).bit_length())
    freqs = np.fft.rfftfreq(size, 1 / RATE)
    points = sorted(gains_db_at.items())
    gain = np.interp(freqs, [p[0] for p in points], [p[1] for p in points])
    y = np.fft.irfft(np.fft.rfft(x, size) * 10 ** (gain / 20), size)[:n]
    return y.astype(np.float32)


def microphone(x, rng):
    """A random microphone and preamp: a low cut, a presence bump or dip, a high roll-off."""
    low = rng.uniform(60, 350)
    peak = rng.uniform(1500, 5000)
    top = rng.uniform(5000, 8000)
    curve = {0: -30.0, low * 0.5: -12.0, low: rng.uniform(-3, 0), 800: 0.0,
             peak: rng.uniform(-6, 6), top: rng.uniform(-12, 3), 8000: rng.uniform(-20, 0)}
    return shaped(x, curve)


def lowpass(x, cutoff=5000.0):
    return shaped(x, {0: 0.0, cutoff * 0.9: 0.0, cutoff: -6.0, cutoff * 1.15: -40.0, 8000: -60.0})
