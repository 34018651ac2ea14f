#!/usr/bin/python3
"""Makes the word check's test fixture: a Whisper of random weights, small enough to commit,
in a model hub's layout (config.json, generation_config.json, model.safetensors, vocab.json,
merges.txt), a sound, and what transformers computes from them (reference.json):

    make_whisper_fixture.py tests/fixtures/whisper

The C++ port (src/core/local/whisper.cpp, wordcheck.cpp) must give the same features,
logits, token ids and word scores. Needs transformers and torch (training/requirements.txt)."""

import json
import os
import sys

import numpy as np
import torch
from transformers import (GPT2Tokenizer, WhisperConfig, WhisperFeatureExtractor,
                          WhisperForConditionalGeneration)

WORDS = ["forward", "go back", "that's all"]
SECONDS = 6      # the encoder's window (WordCheck::WINDOW_S)
POSITIONS = 8    # WordCheck::POSITIONS
ROWS = [0, 1, 57, 150, 199, 200, 201, 299, 599]


def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(ord("¡"), ord("¬") + 1)) + \
        list(range(ord("®"), ord("ÿ") + 1))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # A vocabulary of the 256 bytes, a few merges that spell the words in pieces, and the
    # special tokens of an English transcript.
    byte = bytes_to_unicode()
    vocab = {byte[b]: b for b in range(256)}
    merges = ["Ġ f", "o r", "Ġf or", "w a", "wa r", "war d", "Ġ g", "Ġg o", "Ġ b", "a c",
              "ac k", "Ġb ack", "Ġ t", "h a", "Ġt ha", "Ġtha t", "' s", "Ġ a", "l l", "Ġa ll",
              "Ġ F", "Ġ G", "Ġ T"]
    for m in merges:
        vocab.setdefault(m.replace(" ", ""), len(vocab))
    specials = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|transcribe|>",
                "<|notimestamps|>"]
    for s in specials:
        vocab[s] = len(vocab)
    ids = {s: vocab[s] for s in specials}
    with open(os.path.join(out, "vocab.json"), "w") as f:
        json.dump(vocab, f, ensure_ascii=False)
    with open(os.path.join(out, "merges.txt"), "w") as f:
        f.write("#version: 0.2\n" + "\n".join(merges) + "\n")

    config = WhisperConfig(vocab_size=len(vocab), num_mel_bins=80, d_model=16,
                           encoder_layers=2, decoder_layers=2, encoder_attention_heads=2,
                           decoder_attention_heads=2, encoder_ffn_dim=32, decoder_ffn_dim=32,
                           max_source_positions=SECONDS * 50, max_target_positions=32,
                           pad_token_id=ids["<|endoftext|>"], bos_token_id=ids["<|endoftext|>"],
                           eos_token_id=ids["<|endoftext|>"],
                           decoder_start_token_id=ids["<|startoftranscript|>"])
    torch.manual_seed(20270103)
    model = WhisperForConditionalGeneration(config).eval()
    with torch.no_grad():  # livelier than the small initial weights
        for p in model.parameters():
            p.mul_(4.0)
    model.save_pretrained(out, safe_serialization=True)
    for extra in ("generation_config.json",):
        if os.path.exists(os.path.join(out, extra)):
            os.remove(os.path.join(out, extra))
    suppress = [vocab["!"], vocab["#"]]
    begin_suppress = [vocab["Ġ"], ids["<|endoftext|>"]]
    gen = {"eos_token_id": ids["<|endoftext|>"], "decoder_start_token_id": ids["<|startoftranscript|>"],
           "no_timestamps_token_id": ids["<|notimestamps|>"], "lang_to_id": {"<|en|>": ids["<|en|>"]},
           "task_to_id": {"transcribe": ids["<|transcribe|>"]}, "suppress_tokens": suppress,
           "begin_suppress_tokens": begin_suppress}
    with open(os.path.join(out, "generation_config.json"), "w") as f:
        json.dump(gen, f, indent=1)

    # A sound: a rising tone and noise, 2 s.
    rng = np.random.default_rng(7)
    t = np.arange(32000) / 16000
    sound = 0.3 * np.sin(2 * np.pi * (200 + 300 * t) * t) + 0.05 * rng.standard_normal(t.size)
    pcm = np.clip(np.round(sound * 32767), -32768, 32767).astype("<i2")
    pcm.tofile(os.path.join(out, "sound.raw"))
    samples = pcm.astype(np.float32) / 32768.0
    fe = WhisperFeatureExtractor(feature_size=80)
    feats = fe(samples, sampling_rate=16000, return_tensors="pt", padding="max_length",
               max_length=SECONDS * 16000).input_features  # (1, 80, 600)

    tok = GPT2Tokenizer(os.path.join(out, "vocab.json"), os.path.join(out, "merges.txt"))
    variants = []
    for w in WORDS:
        v = []
        for text in sorted({w.lower(), w[0].upper() + w[1:].lower()}, key=lambda x: x != w.lower()):
            e = tok.encode(" " + text)
            if e not in v:
                v.append(e)
        variants.append(v)

    def log_probs(tokens, hidden):
        with torch.no_grad():
            d = model.model.decoder(input_ids=torch.tensor([tokens]), encoder_hidden_states=hidden)
            logits = model.proj_out(d.last_hidden_state[0, -1]).double()
        logits[suppress] = -np.inf
        logits[ids["<|endoftext|>"] + 1:] = -np.inf
        return torch.log_softmax(logits, dim=-1)

    with torch.no_grad():
        hidden = model.model.encoder(feats).last_hidden_state
    prompt = [ids["<|startoftranscript|>"], ids["<|en|>"], ids["<|transcribe|>"], ids["<|notimestamps|>"]]
    with torch.no_grad():
        d = model.model.decoder(input_ids=torch.tensor([prompt]), encoder_hidden_states=hidden)
        first_logits = model.proj_out(d.last_hidden_state[0, -1])
    marks = [vocab[m] for m in (".", "!", "?", ",")]
    scores = []
    for wi in range(len(WORDS)):
        seq = list(prompt)
        best = -np.inf
        for g in range(POSITIONS):
            lp = log_probs(seq, hidden)
            for var in variants[wi]:
                s = float(lp[var[0]])
                for j in range(1, len(var)):
                    s += float(log_probs(seq + var[:j], hidden)[var[j]])
                # the transcript ends with the word (or repeats it), or does after a mark
                def ending(p):
                    return max([float(p[ids["<|endoftext|>"]])] + [float(p[v[0]]) for v in variants[wi]])
                after = log_probs(seq + var, hidden)
                end = ending(after)
                for mark in marks:
                    end = max(end, float(after[mark]) + ending(log_probs(seq + var + [mark], hidden)))
                best = max(best, (s + end) / (len(var) + 1))
            if g == 0:
                lp[begin_suppress] = -np.inf
            nxt = int(lp.argmax())
            if nxt == ids["<|endoftext|>"]:
                break
            seq.append(nxt)
        scores.append(best)
    ref = {"words": WORDS, "window_s": SECONDS,
           # Some of the (600, 80) features: speech, its end, the padding after it.
           "feature_rows": ROWS, "features": feats[0].T.numpy()[ROWS].round(6).tolist(),
           "features_sum": float(feats.double().sum()),
           "first_logits": first_logits.numpy().round(6).tolist(),
           "variants": variants, "scores": scores}
    with open(os.path.join(out, "reference.json"), "w") as f:
        json.dump(ref, f)
    print("scores", scores, "variants", variants)


if __name__ == "__main__":
    main()
