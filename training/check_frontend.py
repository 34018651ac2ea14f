#!/usr/bin/python3
"""Prints the largest differences between the ONNX copy of the speech embedding (run by
onnxruntime, both graphs, fed 1280 samples at a time), frontend.py and, given a build's
frontend_bench, the C++ front end, on zeros, dither and speech:

    check_frontend.py MODELS_DIR [--bench BUILD/bench/frontend_bench] [--out DIR]

MODELS_DIR holds melspectrogram.onnx and embedding_model.onnx; their weights are written,
converted, to DIR/copy.emb (default build/training/frontend-copy of the repository's
top folder), never beside the sources."""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

import frontend

HERE = os.path.dirname(os.path.abspath(__file__))


def sounds():
    rng = np.random.default_rng(5)
    speech = np.fromfile(os.path.join(HERE, "../tests/fixtures/wake/nextslideplease.raw"), "<i2")
    quiet = np.zeros(8000, dtype=np.int16)
    return {
        "zeros": np.zeros(16000 * 3, dtype=np.int16),
        "dither": rng.integers(-2, 3, 16000 * 3).astype(np.int16),
        "speech": np.concatenate([quiet, speech, quiet, speech, quiet]),
    }


def onnx_embeddings(models, sound, pad):
    """The graphs as their users run them: each 1280 new samples with the 480 before, mel
    frames x / 10 + 2, one embedding of the last 76 frames per chunk."""
    import onnxruntime as ort

    opts = ort.SessionOptions()
    opts.intra_op_num_threads = 1
    mel = ort.InferenceSession(os.path.join(models, "melspectrogram.onnx"), opts)
    emb = ort.InferenceSession(os.path.join(models, "embedding_model.onnx"), opts)
    sound = np.concatenate([np.zeros(pad, np.float32), sound.astype(np.float32)])
    chunks = (len(sound) - frontend.CONTEXT) // frontend.CHUNK
    frames, out = [], []
    first = (pad - frontend.CONTEXT) // frontend.CHUNK
    for k in range(chunks):
        at = k * frontend.CHUNK
        piece = sound[at:at + frontend.CONTEXT + frontend.CHUNK][None]
        m = mel.run(None, {"input": piece})[0][0, 0] / 10.0 + 2.0
        frames.append(m)
        if k >= first:
            window = np.concatenate(frames)[-76:]
            out.append(emb.run(None, {"input_1": window[None, :, :, None].astype(np.float32)})[0][0, 0, 0])
    return np.stack(out), np.concatenate(frames)


def relative(a, b):
    return float(np.abs(a - b).max() / max(np.abs(b).max(), 1e-12))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("models")
    ap.add_argument("--bench")
    ap.add_argument("--out", default=os.path.join(HERE, "..", "build", "training", "frontend-copy"))
    a = ap.parse_args()
    module = frontend.load_onnx(os.path.join(a.models, "embedding_model.onnx"))
    os.makedirs(a.out, exist_ok=True)
    copy = os.path.join(a.out, "copy.emb")
    frontend.write_weights(copy, module)
    back = frontend.read_weights(copy)
    pad = frontend.silence_samples(module)
    import torch
    for name, sound in sounds().items():
        ours = frontend.embed(sound, module)
        again = frontend.embed(sound, back)
        theirs, their_mel = onnx_embeddings(a.models, sound, pad)
        padded = np.concatenate([np.zeros(pad, np.float32), sound.astype(np.float32)])
        with torch.no_grad():
            our_mel = module.logmel(torch.from_numpy(padded)[None])[0].numpy()
        line = (f"{name:7s} {len(ours)} embeddings: onnxruntime vs frontend.py mel "
                f"{np.abs(our_mel - their_mel).max():.3g}, embedding {np.abs(ours - theirs).max():.3g} "
                f"({relative(ours, theirs):.2g} of the largest); written and read back "
                f"{np.abs(ours - again).max():.3g}")
        if a.bench:
            with tempfile.TemporaryDirectory() as tmp:
                raw = os.path.join(tmp, "sound.raw")
                sound.astype("<i2").tofile(raw)
                for mode in ("streaming", "window"):
                    text = subprocess.run([a.bench, copy, raw, "--dump", mode], check=True,
                                          capture_output=True, text=True).stdout
                    cpp = np.array([[float(v) for v in l.split()] for l in text.splitlines()
                                    if l.strip()], dtype=np.float32)
                    line += (f"; C++ {mode} vs frontend.py {np.abs(cpp - ours).max():.3g}, "
                             f"vs onnxruntime {np.abs(cpp - theirs).max():.3g}")
                    if mode == "streaming":
                        streaming = cpp
                    else:
                        line += f"; C++ streaming vs window {np.abs(streaming - cpp).max():.3g}"
        print(line)
    print(f"largest embedding value on speech: {np.abs(ours).max():.3g}")
    # The noise floor's silence against recorded-like white noise at that level.
    rms = 32768 * 10 ** (-81 / 20)
    noise = np.clip(np.round(np.random.default_rng(1).normal(0, rms, 160000)), -32768, 32767)
    heard = frontend.embed(noise.astype(np.int16), module)[10:].mean(0)
    for floor in (None, -81.0):
        module.logmel.floor_dbfs = floor
        print(f"silence with floor {floor}: {np.linalg.norm(frontend.silence_embedding(module) - heard):.1f} "
              f"from the mean embedding of white noise at -81 dBFS (its norm {np.linalg.norm(heard):.1f})")
    module.logmel.floor_dbfs = None


if __name__ == "__main__":
    sys.exit(main())
