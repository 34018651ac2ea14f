#!/usr/bin/python3
"""Listens to every clip of natural.py's sets with Whisper and drops the ones not heard as
meant: a command clip whose transcript lacks its command, or a negative clip heard as a
command said alone or as a command phrase. The set is rewritten without them:

    whisper_check.py DIR [--sets S ...] [--jobs N] [--model openai/whisper-base]
    whisper_check.py DATADIR --sample 300 --report-only --cache DIR   (make_data.py's sets)

Transcripts are cached in DIR/<set>.whisper.txt (or the --cache folder), one a line, so an
interrupted check goes on where it stopped. The report counts the drops per engine
(kokoro, kokoro-blend, piper; for make_data.py's sets its engine families, the voices
replayed from its seeds). Whisper runs in onnxruntime (its weights exported from
transformers' PyTorch model once, into the cache folder), the encoder over a window of
6, 10, 20 or 30 s as the clip needs, decoded greedily.

The rule (on transcripts lower-cased, hyphens as spaces, other punctuation removed): a
"next" clip must hold the word "next", a "previous" clip "previous", a "thank you" clip
"thank you" or "thankyou" ("thanks", "thank u" do not count); a negative clip is dropped
when its whole transcript is a command word or one of texts.PHRASES."""

import argparse
import multiprocessing
import os
import re
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_data  # noqa: E402
import texts  # noqa: E402

RATE = 16000
WINDOWS = [6, 10, 20, 30]  # seconds of encoder input: the shortest that holds the clip
BATCH = 8


def normalise(text):
    text = text.lower().replace("-", " ")
    text = re.sub(r"[^a-z0-9' ]+", " ", text)
    return " ".join(text.split())


COMMAND_SAID = {normalise(t) for kind in texts.COMMANDS
                for t in texts.COMMANDS[kind] + texts.PHRASES[kind]} | {"thankyou"}


def heard(kind, transcript):
    """Whether a clip of set `kind` was heard as meant."""
    words = normalise(transcript)
    if kind in texts.COMMANDS:
        pattern = {"next": r"\bnext\b", "previous": r"\bprevious\b",
                   "thankyou": r"\bthank ?you\b"}[kind]
        return re.search(pattern, words) is not None
    return words not in COMMAND_SAID


def engine(voice):
    name = voice.split(":", 1)
    if name[0] == "espeak" and len(name) > 1 and name[1].startswith("mb-"):
        return "mbrola"
    return name[0]


# --- Whisper in onnxruntime ---------------------------------------------------------------

def export(model_name, folder):
    """encoder.onnx (features -> every decoder layer's cross-attention keys and values) and
    step.onnx (one token with the self-attention cache -> logits), from transformers."""
    enc_path, step_path = os.path.join(folder, "encoder.onnx"), os.path.join(folder, "step.onnx")
    if os.path.exists(enc_path) and os.path.exists(step_path):
        return enc_path, step_path
    import torch
    import torch.nn.functional as F
    from transformers import WhisperForConditionalGeneration

    model = WhisperForConditionalGeneration.from_pretrained(model_name).eval()
    model.requires_grad_(False)
    enc, dec = model.model.encoder, model.model.decoder
    heads = model.config.decoder_attention_heads

    def attend(q, k, v):
        b, tq, d = q.shape
        hd = d // heads
        q = q.view(b, tq, heads, hd).transpose(1, 2)
        k = k.reshape(b, -1, heads, hd).transpose(1, 2)
        v = v.reshape(b, -1, heads, hd).transpose(1, 2)
        w = torch.softmax(q @ k.transpose(-1, -2), dim=-1)
        return (w @ v).transpose(1, 2).reshape(b, tq, d)

    class Encoder(torch.nn.Module):
        def forward(self, feats):
            x = F.gelu(enc.conv1(feats))
            x = F.gelu(enc.conv2(x)).permute(0, 2, 1)
            x = x + enc.embed_positions.weight[: x.shape[1]]
            for layer in enc.layers:
                h = layer.self_attn_layer_norm(x)
                a = layer.self_attn
                x = x + a.out_proj(attend(a.q_proj(h) * a.scaling, a.k_proj(h), a.v_proj(h)))
                h = layer.final_layer_norm(x)
                x = x + layer.fc2(F.gelu(layer.fc1(h)))
            x = enc.layer_norm(x)
            return (torch.stack([la.encoder_attn.k_proj(x) for la in dec.layers]),
                    torch.stack([la.encoder_attn.v_proj(x) for la in dec.layers]))

    class Step(torch.nn.Module):
        def forward(self, token, pos, past_k, past_v, cross_k, cross_v):
            x = dec.embed_tokens(token) + dec.embed_positions.weight[pos].unsqueeze(0)
            ks, vs = [], []
            for i, layer in enumerate(dec.layers):
                h = layer.self_attn_layer_norm(x)
                a = layer.self_attn
                k = torch.cat([past_k[i], a.k_proj(h)], 1)
                v = torch.cat([past_v[i], a.v_proj(h)], 1)
                ks.append(k)
                vs.append(v)
                x = x + a.out_proj(attend(a.q_proj(h) * a.scaling, k, v))
                h = layer.encoder_attn_layer_norm(x)
                c = layer.encoder_attn
                x = x + c.out_proj(attend(c.q_proj(h) * c.scaling, cross_k[i], cross_v[i]))
                h = layer.final_layer_norm(x)
                x = x + layer.fc2(F.gelu(layer.fc1(h)))
            x = dec.layer_norm(x)
            return model.proj_out(x[:, -1]), torch.stack(ks), torch.stack(vs)

    os.makedirs(folder, exist_ok=True)
    n_layers, d = len(dec.layers), model.config.d_model
    with torch.no_grad():
        feats = torch.zeros(2, model.config.num_mel_bins, 1000)
        torch.onnx.export(Encoder(), (feats,), enc_path + ".part", opset_version=14,
                          input_names=["feats"], output_names=["cross_k", "cross_v"],
                          dynamic_axes={"feats": {0: "b", 2: "frames"},
                                        "cross_k": {1: "b", 2: "s"}, "cross_v": {1: "b", 2: "s"}})
        ck, cv = Encoder()(feats)
        args = (torch.zeros(2, 1, dtype=torch.long), torch.tensor([1]),
                torch.zeros(n_layers, 2, 1, d), torch.zeros(n_layers, 2, 1, d), ck, cv)
        torch.onnx.export(Step(), args, step_path + ".part", opset_version=14,
                          input_names=["token", "pos", "past_k", "past_v", "cross_k", "cross_v"],
                          output_names=["logits", "new_k", "new_v"],
                          dynamic_axes={"token": {0: "b"}, "past_k": {1: "b", 2: "t"},
                                        "past_v": {1: "b", 2: "t"}, "cross_k": {1: "b", 2: "s"},
                                        "cross_v": {1: "b", 2: "s"}, "logits": {0: "b"},
                                        "new_k": {1: "b", 2: "t1"}, "new_v": {1: "b", 2: "t1"}})
    os.replace(enc_path + ".part", enc_path)
    os.replace(step_path + ".part", step_path)
    return enc_path, step_path


class Whisper:
    def __init__(self, model_name, folder, threads):
        import onnxruntime as ort
        from transformers import WhisperProcessor
        enc_path, step_path = export(model_name, folder)
        opts = ort.SessionOptions()
        opts.intra_op_num_threads = threads
        opts.inter_op_num_threads = 1
        self.enc = ort.InferenceSession(enc_path, opts, providers=["CPUExecutionProvider"])
        self.step = ort.InferenceSession(step_path, opts, providers=["CPUExecutionProvider"])
        self.proc = WhisperProcessor.from_pretrained(model_name)
        tok = self.proc.tokenizer
        self.prompt = tok.convert_tokens_to_ids(
            ["<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|notimestamps|>"])
        self.eot = tok.eos_token_id
        from transformers import GenerationConfig
        gen = GenerationConfig.from_pretrained(model_name)
        self.suppress = list(gen.suppress_tokens or [])
        self.begin_suppress = list(gen.begin_suppress_tokens or [])
        # No timestamps or task tokens inside a transcript.
        self.special_from = tok.convert_tokens_to_ids("<|endoftext|>") + 1

    def transcribe(self, clips, seconds, max_tokens):
        feats = self.proc.feature_extractor(
            [c[: seconds * RATE] for c in clips], sampling_rate=RATE, return_tensors="np",
            padding="max_length", max_length=seconds * RATE).input_features.astype(np.float32)
        cross_k, cross_v = self.enc.run(None, {"feats": feats})
        b = len(clips)
        layers, d = cross_k.shape[0], cross_k.shape[3]
        past_k = np.zeros((layers, b, 0, d), dtype=np.float32)
        past_v = past_k
        out = [[] for _ in range(b)]
        done = np.zeros(b, dtype=bool)
        token = np.full((b, 1), self.prompt[0], dtype=np.int64)
        for pos in range(len(self.prompt) + max_tokens):
            logits, past_k, past_v = self.step.run(None, {
                "token": token, "pos": np.array([pos], dtype=np.int64), "past_k": past_k,
                "past_v": past_v, "cross_k": cross_k, "cross_v": cross_v})
            if pos + 1 < len(self.prompt):
                token = np.full((b, 1), self.prompt[pos + 1], dtype=np.int64)
                continue
            logits[:, self.suppress] = -np.inf
            logits[:, self.special_from:] = -np.inf
            if pos + 1 == len(self.prompt):
                logits[:, self.begin_suppress] = -np.inf
            nxt = logits.argmax(axis=1)
            for i in range(b):
                if not done[i]:
                    if nxt[i] == self.eot:
                        done[i] = True
                    else:
                        out[i].append(int(nxt[i]))
            if done.all():
                break
            token = nxt[:, None].astype(np.int64)
        return [self.proc.tokenizer.decode(o, skip_special_tokens=True).strip() for o in out]


def init(model_name, folder, threads):
    global WHISPER
    WHISPER = Whisper(model_name, folder, threads)


def transcribe_job(batch):
    clips = [c.astype(np.float32) / 32768.0 for _, c in batch]
    seconds = next(w for w in WINDOWS if w * RATE >= max(len(c) for c in clips) + RATE // 2) \
        if max(len(c) for c in clips) + RATE // 2 <= WINDOWS[-1] * RATE else WINDOWS[-1]
    # About four tokens a second of speech; more only when Whisper repeats itself.
    tokens = int(8 * max(len(c) for c in clips) / RATE) + 8
    return [i for i, _ in batch], WHISPER.transcribe(clips, seconds, tokens)


# --- the sets -----------------------------------------------------------------------------

def replayed(kind, n):
    """make_data.py's texts and voices of a set, from its seeds (an engine's failure, which
    draws another voice, is not replayed)."""
    said, voices = [], []
    for i in range(n):
        rng = make_data.utterance_rng(kind, i)
        said.append(make_data.utterance_text(kind, rng))
        voices.append(make_data.pick_voice(rng, make_data.VOICES)[0])
    return said, voices


def read_lines(path):
    with open(path) as f:
        return [line.rstrip("\n") for line in f]


def check_set(pool, folder, cache, kind, sample, report_only):
    path = os.path.join(folder, kind + ".npz")
    data = np.load(path)
    audio, offsets = data["audio"], data["offsets"]
    n = len(offsets) - 1
    if os.path.exists(os.path.join(folder, kind + ".texts.txt")):
        said = read_lines(os.path.join(folder, kind + ".texts.txt"))
        voices = read_lines(os.path.join(folder, kind + ".voices.txt"))
    else:
        said, voices = replayed(kind, n)
    chosen = list(range(n))
    if sample and sample < n:
        chosen = sorted(np.random.default_rng(11).choice(n, sample, replace=False).tolist())
    cache_path = os.path.join(cache, kind + ".whisper.txt")
    known = {}
    if os.path.exists(cache_path):  # "index<TAB>transcript" lines
        for line in read_lines(cache_path):
            i, _, t = line.partition("\t")
            known[int(i)] = t
    todo = [i for i in chosen if i not in known]
    # Batches of clips of like length, so that each batch's window fits its longest clip.
    todo.sort(key=lambda i: offsets[i + 1] - offsets[i])
    batches = [[(i, audio[offsets[i]:offsets[i + 1]]) for i in todo[k:k + BATCH]]
               for k in range(0, len(todo), BATCH)]
    start = time.time()
    with open(cache_path, "a") as f:
        for idx, got in pool.imap_unordered(transcribe_job, batches):
            for i, t in zip(idx, got):
                known[i] = t
                f.write(f"{i}\t{t}\n")
            f.flush()
    took = time.time() - start
    dropped = [i for i in chosen if not heard(kind, known[i])]
    counts = {}
    for i in chosen:
        e = engine(voices[i])
        c = counts.setdefault(e, [0, 0])
        c[0] += 1
        c[1] += i in dropped
    summary = ", ".join(f"{e} {c[1]}/{c[0]}" for e, c in sorted(counts.items()))
    print(f"{kind}: {len(dropped)} of {len(chosen)} dropped ({summary}); "
          f"{len(todo)} transcribed in {took / 60:.1f} min", flush=True)
    listed = os.path.join(cache, kind + ".dropped.txt")
    if not dropped and os.path.exists(listed):
        return  # checked and rewritten already
    with open(listed, "w") as f:
        for i in dropped:
            f.write(f"{i}\t{voices[i]}\t{said[i]}\t{known[i]}\n")
    if report_only or not dropped:
        return
    keep = [i for i in range(n) if i not in set(dropped)]
    clips = [audio[offsets[i]:offsets[i + 1]] for i in keep]
    new_offsets = np.cumsum([0] + [len(c) for c in clips])
    # The set as spoken stays beside it (<set>.unchecked.*), for another rule.
    for suffix in ("npz", "voices.txt", "texts.txt"):
        was = os.path.join(folder, f"{kind}.{suffix}")
        if os.path.exists(was):
            os.replace(was, os.path.join(folder, f"{kind}.unchecked.{suffix}"))
    for suffix, lines in (("voices", voices), ("texts", said)):
        with open(os.path.join(folder, f"{kind}.{suffix}.txt"), "w") as f:
            f.write("".join(lines[i] + "\n" for i in keep))
    np.savez(path + ".part.npz", audio=np.concatenate(clips), offsets=new_offsets)
    # The cache follows the rewritten set's numbering.
    with open(cache_path + ".part", "w") as f:
        f.write("".join(f"{j}\t{known[i]}\n" for j, i in enumerate(keep)))
    os.replace(path + ".part.npz", path)
    os.replace(cache_path + ".part", cache_path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folder")
    ap.add_argument("--sets", nargs="*", default=list(make_data.COUNTS))
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--threads", type=int, default=2, help="onnxruntime threads a process")
    ap.add_argument("--model", default="openai/whisper-base")
    ap.add_argument("--cache", help="folder of the transcripts (default: the sets' folder)")
    ap.add_argument("--onnx", help="folder of the exported model (default: CACHE/<model>-onnx)")
    ap.add_argument("--sample", type=int, default=0, help="only this many clips a set")
    ap.add_argument("--report-only", action="store_true", help="count the drops, keep the sets")
    ap.add_argument("--wait", action="store_true", help="wait for sets still being written")
    a = ap.parse_args()
    cache = a.cache or a.folder
    os.makedirs(cache, exist_ok=True)
    onnx = a.onnx or os.path.join(cache, a.model.split("/")[-1] + "-onnx")
    export(a.model, onnx)
    # Fresh processes: the export ran PyTorch here, whose threads do not survive a fork.
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(a.jobs, initializer=init, initargs=(a.model, onnx, a.threads)) as pool:
        for kind in a.sets:
            path = os.path.join(a.folder, kind + ".npz")
            while a.wait and not os.path.exists(path):
                time.sleep(30)
            if os.path.exists(path):
                check_set(pool, a.folder, cache, kind, a.sample, a.report_only)


if __name__ == "__main__":
    main()
