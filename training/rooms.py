#!/usr/bin/python3
"""Banks of rooms' impulse responses made other ways than channel.rir()'s, so that far
field is not one generator's sound:

    rooms.py OUT.npz --kind ism|sox --count N --seed S [--rt60 LO HI] [--distance LO HI]
    rooms.py --check-sox    (sox's reverb against its impulse response, on a speech-like signal)

ism: shoebox rooms by image sources with pyroomacoustics' ray tracing for the tail, from
3 x 3 x 2.5 m to 30 x 20 x 8 m, the walls' absorption from the drawn reverberation time
(inverse Sabine), often different per wall and rising with frequency, the speaker 0.5-8 m
from the microphone, both inside and away from the walls. sox: sox's reverb effect (a
linear, time-invariant filter) taken as an impulse response at random settings, kept when
its measured reverberation time is in range. Every response starts at its direct path, is
cut where it is 60 dB down or at 2 s, has unit energy and the same bank from the same seed.
The .npz: `rirs` (all end to end, float32) and `offsets`, per response `rt60` (measured:
Schroeder's backward integration, -5 to -25 dB, times 3), `drr` (direct-to-reverberant
ratio, dB), `distance` (m; NaN for sox), `kind`, `settings` (the room, or sox's arguments)."""

import argparse
import os
import subprocess
import sys
import time

import numpy as np

RATE = 16000
LONGEST_S = 2.0
WALLS = ["east", "west", "north", "south", "floor", "ceiling"]
BANDS = [125, 250, 500, 1000, 2000, 4000]
C = 343.0
MARGIN = 0.5  # metres between a wall and the speaker or microphone


def rt60(h):
    """Seconds to decay by 60 dB, from the slope of the backward-integrated energy between
    -5 and -25 dB (T20), or NaN when it never gets that low."""
    e = np.cumsum(np.square(h[::-1], dtype=np.float64))[::-1]
    db = 10 * np.log10(e / e[0] + 1e-30)
    lo, hi = np.argmax(db < -5), np.argmax(db < -25)
    if hi <= lo + 10:
        return float("nan")
    t = np.arange(lo, hi) / RATE
    slope = np.polyfit(t, db[lo:hi], 1)[0]
    return float(-60 / slope) if slope < 0 else float("nan")


def drr(h, at=0):
    """Direct-to-reverberant ratio: energy within 2.5 ms of the direct path against the rest."""
    w = int(0.0025 * RATE)
    p = np.square(h, dtype=np.float64)
    direct = p[max(0, at - w):at + w].sum()
    return float(10 * np.log10(direct / max(p.sum() - direct, 1e-30)))


def finish(h):
    """Cut where 60 dB down (or at LONGEST_S), unit energy, float32."""
    e = np.cumsum(np.square(h[::-1], dtype=np.float64))[::-1]
    below = np.nonzero(e < e[0] * 1e-6)[0]
    end = min(len(h), int(LONGEST_S * RATE), below[0] if len(below) else len(h))
    h = np.asarray(h[:end], dtype=np.float64)
    return (h / np.sqrt(np.square(h).sum())).astype(np.float32)


def shoebox(rng, distance):
    """Room size, microphone and speaker that fit `distance` apart, or None."""
    length = float(np.exp(rng.uniform(np.log(3.0), np.log(30.0))))
    width = float(np.exp(rng.uniform(np.log(3.0), np.log(min(20.0, length)))))
    height = float(rng.uniform(2.5, min(8.0, 2.5 + 0.35 * (width - 3.0) + 0.5)))
    dims = np.array([length, width, height])
    for _ in range(20):
        mic = np.array([rng.uniform(MARGIN, length - MARGIN), rng.uniform(MARGIN, width - MARGIN),
                        rng.uniform(0.7, min(1.6, height - MARGIN))])
        for _ in range(20):
            z = rng.uniform(1.1, min(1.9, height - MARGIN))
            flat = distance ** 2 - (z - mic[2]) ** 2
            if flat <= 0:
                continue
            angle = rng.uniform(0, 2 * np.pi)
            src = mic + np.array([np.cos(angle), np.sin(angle), 0.0]) * np.sqrt(flat)
            src[2] = z
            if np.all(src[:2] >= MARGIN) and np.all(src[:2] <= dims[:2] - MARGIN):
                return dims, mic, src
    return None


def ism(rng, rt60_range, distance_range):
    """One image-source room's response and what it is."""
    import pyroomacoustics as pra
    # Sabine's time is about 1.2 times what these rooms measure (their walls absorb more
    # than its formula has them do, the air too): aim above, so the range is filled.
    target = rng.uniform(*rt60_range) * 1.2
    # Most talks are given near the microphone, some far from it.
    distance = float(np.exp(rng.uniform(*np.log(distance_range))))
    while True:
        placed = shoebox(rng, distance)
        if placed is None:
            continue
        dims, mic, src = placed
        try:
            absorption, _ = pra.inverse_sabine(target, dims)
        except ValueError:  # too large a room for so short a reverberation
            continue
        break
    # Walls of different materials with the same total absorption (Sabine's sum of area
    # times coefficient), in half of the rooms absorbing more at high frequencies.
    area = {"east": dims[1] * dims[2], "west": dims[1] * dims[2], "north": dims[0] * dims[2],
            "south": dims[0] * dims[2], "floor": dims[0] * dims[1], "ceiling": dims[0] * dims[1]}
    weight = rng.uniform(0.3, 1.7, len(WALLS)) if rng.random() < 0.7 else np.ones(len(WALLS))
    total = sum(area[w] for w in WALLS)
    weight *= total / sum(area[w] * k for w, k in zip(WALLS, weight))
    tilt = rng.uniform(-0.2, 0.6) if rng.random() < 0.5 else None
    scattering = float(rng.uniform(0.05, 0.5))
    materials = {}
    for w, k in zip(WALLS, weight):
        a = float(np.clip(absorption * k, 0.01, 0.95))
        if tilt is not None:
            coeffs = np.clip(a * (1 + tilt * (np.arange(len(BANDS)) - 2.5) / 2.5), 0.01, 0.95)
            materials[w] = pra.Material({"coeffs": [float(c) for c in coeffs],
                                         "center_freqs": BANDS}, scattering)
        else:
            materials[w] = pra.Material(a, scattering)
    # pyroomacoustics' rays and tail noise draw from generators of its own.
    pra.random.seed(int(rng.integers(2 ** 31)))
    room = pra.ShoeBox(dims, fs=RATE, materials=materials, max_order=3,
                       ray_tracing=True, air_absorption=True)
    room.set_ray_tracing(receiver_radius=0.5, energy_thres=1e-7, time_thres=LONGEST_S + 0.2)
    room.add_source(src)
    room.add_microphone(mic)
    room.compute_rir()
    h = room.rir[0][0]
    # The direct path arrives after distance / c and the fractional delay's 40 samples;
    # start half a millisecond before it.
    start = max(0, int(round(distance / C * RATE)) + 40 - 8)
    h = finish(h[start:])
    settings = (f"ism room {dims[0]:.2f}x{dims[1]:.2f}x{dims[2]:.2f} mic "
                f"{mic[0]:.2f},{mic[1]:.2f},{mic[2]:.2f} speaker {src[0]:.2f},{src[1]:.2f},"
                f"{src[2]:.2f} sabine {target:.2f}s absorption {absorption:.3f} walls "
                f"{','.join(f'{k:.2f}' for k in weight)} tilt "
                f"{tilt if tilt is None else round(tilt, 2)} scattering {scattering:.2f}")
    return h, distance, drr(h, 8), settings


def sox_reverb(args, x):
    """x (float) through sox's reverb with `args`, its tail let out (LONGEST_S more)."""
    out = subprocess.run(
        ["sox", "-t", "raw", "-r", str(RATE), "-e", "floating-point", "-b", "32", "-c", "1", "-",
         "-t", "raw", "-e", "floating-point", "-b", "32", "-", "pad", "0", f"{LONGEST_S + 0.5}",
         "reverb", *args], input=np.asarray(x, dtype="<f4").tobytes(), check=True,
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if b"clip" in out.stderr:
        raise ValueError(f"sox clipped: {out.stderr.decode().strip()}")
    return np.frombuffer(out.stdout, dtype="<f4").astype(np.float64)


IMPULSE = 0.05  # low enough that no setting's output clips (sox works in integers)


def sox_settings(rng):
    """reverb -w's arguments: reverberance, HF damping, room scale (%), stereo depth (no
    matter in mono), pre-delay (ms)."""
    return ["-w", f"{rng.uniform(0, 100):.0f}", f"{rng.uniform(0, 100):.0f}",
            f"{rng.uniform(5, 100):.0f}", "100", f"{rng.uniform(0, 60):.0f}"]


def sox(rng, drr_range=(-6.0, 12.0)):
    """sox's reverb at random settings, its wet sound alone taken as the reverberation and
    the direct sound added at a drawn direct-to-reverberant ratio (sox's own dry and wet
    mix reaches only from about +2 to +25 dB)."""
    args = sox_settings(rng)
    x = np.zeros(1)
    x[0] = IMPULSE
    wet = sox_reverb(args, x) / IMPULSE
    wet = wet[: int(LONGEST_S * RATE)]
    want = rng.uniform(*drr_range)
    h = wet.copy()
    h[0] += np.sqrt(np.square(wet).sum() * 10 ** (want / 10))
    return finish(h), float("nan"), drr(h, 0), f"sox reverb {' '.join(args)} direct {want:+.1f}dB"


def linearity(rng, tries=8):
    """sox's reverb (dry and wet, as a user would run it) on a speech-like signal against
    the signal convolved with the impulse response taken the same way: the difference's
    energy against the output's, in dB, whole and cut as a bank cuts it."""
    n = RATE * 2
    t = np.arange(n) / RATE
    pitch = 2 * np.pi * np.cumsum(110 + 30 * np.sin(2 * np.pi * 0.7 * t)) / RATE
    voiced = np.sign(np.sin(pitch)) * (np.sin(2 * np.pi * 4 * t) > -0.3)
    x = voiced + 0.3 * rng.standard_normal(n)
    for f in (500, 1500, 2500):  # three resonances, as of a vowel
        r, w = 0.97, 2 * np.pi * f / RATE
        y = np.zeros(n)
        for i in range(2, n):
            y[i] = x[i] + 2 * r * np.cos(w) * y[i - 1] - r * r * y[i - 2]
        x = y / np.abs(y).max()
    x = 0.05 * x * (0.5 + 0.5 * np.sin(2 * np.pi * 3 * t) ** 2)
    rows = []
    for _ in range(tries):
        args = sox_settings(rng)[1:] + [f"{rng.uniform(-10, 6):.1f}"]
        imp = np.zeros(1)
        imp[0] = IMPULSE
        h = sox_reverb(args, imp) / IMPULSE
        y = sox_reverb(args, x)
        errs = []
        for g in (h, h[: len(finish(h))]):
            z = np.convolve(x, g)[: len(y)]
            z = np.concatenate([z, np.zeros(len(y) - len(z))])
            errs.append(10 * np.log10(np.square(y - z).sum() / np.square(y).sum()))
        rows.append((args, rt60(h), *errs))
    return rows


def cpu():
    """Seconds of CPU of this process and the sox it ran."""
    return sum(os.times()[:4])


def make(kind, count, seed, rt60_range, distance_range, log=print):
    """A bank: per response its samples, rt60, distance, drr, settings. Sox's settings are
    drawn until every tenth of the reverberation range holds its share."""
    rng = np.random.default_rng([seed, 0 if kind == "ism" else 1])
    bins = np.linspace(*rt60_range, 11)
    cap = -(-count // 10)
    full = np.zeros(10, dtype=int)
    rows, tried, t0 = [], 0, cpu()
    while len(rows) < count:
        tried += 1
        h, distance, ratio, settings = (ism(rng, rt60_range, distance_range) if kind == "ism"
                                        else sox(rng))
        t = rt60(h)
        if not rt60_range[0] <= t <= rt60_range[1]:
            continue
        b = min(9, int(np.searchsorted(bins, t, side="right")) - 1)
        # A tenth sox cannot reach must not stop the bank: after many tries, any will do.
        if kind == "sox" and full[b] >= cap and tried < 40 * count:
            continue
        full[b] += 1
        rows.append((h, t, distance, ratio, settings))
        if len(rows) % 50 == 0:
            log(f"{len(rows)}/{count} ({tried} tried, {cpu() - t0:.0f} s)")
    return rows, tried, cpu() - t0


def save(path, kind, rows):
    offsets = np.cumsum([0] + [len(r[0]) for r in rows]).astype(np.int64)
    np.savez(path, rirs=np.concatenate([r[0] for r in rows]).astype(np.float32), offsets=offsets,
             rt60=np.array([r[1] for r in rows], dtype=np.float32),
             distance=np.array([r[2] for r in rows], dtype=np.float32),
             drr=np.array([r[3] for r in rows], dtype=np.float32),
             kind=np.array([kind] * len(rows)), settings=np.array([r[4] for r in rows]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out", nargs="?", help="the bank (.npz)")
    ap.add_argument("--kind", choices=["ism", "sox"])
    ap.add_argument("--count", type=int, default=600)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rt60", type=float, nargs=2, default=(0.2, 2.0), metavar=("LO", "HI"))
    ap.add_argument("--distance", type=float, nargs=2, default=(0.5, 8.0), metavar=("LO", "HI"),
                    help="metres from speaker to microphone (ism)")
    ap.add_argument("--check-sox", action="store_true",
                    help="only compare sox's reverb with its impulse response on a "
                         "speech-like signal")
    a = ap.parse_args()
    if a.check_sox:
        for args, t, whole, cut in linearity(np.random.default_rng(a.seed)):
            print(f"reverb {' '.join(args)}: rt60 {t:.2f} s, difference {whole:.1f} dB "
                  f"(impulse response cut: {cut:.1f} dB)", flush=True)
        return
    if not a.kind or not a.out:
        sys.exit("rooms.py: OUT.npz and --kind ism or sox")
    if a.rt60[0] >= a.rt60[1] or a.distance[0] >= a.distance[1] or a.distance[0] <= 0:
        sys.exit("rooms.py: --rt60 and --distance need LO < HI (and a distance over 0)")
    wall = time.time()
    rows, tried, spent = make(a.kind, a.count, a.seed, a.rt60, a.distance,
                              lambda s: print(s, flush=True))
    save(a.out, a.kind, rows)
    t = np.array([r[1] for r in rows])
    d = np.array([r[3] for r in rows])
    quartiles = " ".join(f"{q:.2f}" for q in np.percentile(t, [25, 50, 75]))
    print(f"{a.out}: {len(rows)} {a.kind} responses of {tried} made, {spent:.0f} s of CPU "
          f"({spent / tried:.3f} s each made, {spent / len(rows):.3f} s each kept), "
          f"{time.time() - wall:.0f} s of wall clock; rt60 {t.min():.2f}-{t.max():.2f} s "
          f"(quartiles {quartiles}), drr {d.min():.1f} to {d.max():.1f} dB (median "
          f"{np.median(d):.1f})", flush=True)


if __name__ == "__main__":
    main()
