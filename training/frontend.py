"""The frozen speech-embedding front end: 16 kHz sound in, one embedding of 96 values every
80 ms (1280 samples) out. The C++ side (src/core/listening/speechembedding.cpp) computes
the same mel features and the same layers, streaming; `embed()` here is the whole-window
reference.

The architecture is that of Google's speech embedding (Lin et al., ICASSP 2020): log-mel
frames of 32 bands every 10 ms, 76 of them (775 ms) per embedding, 20 convolutions with
LeakyReLU and 5 max pools; time is convolved without padding and pooled by 8, so one
embedding comes every 8 frames.

Mel features (what `LogMel` computes, chunk by chunk):
  - sound at int16 scale; each chunk of 1280 new samples is read with the 480 samples
    before it (zeros before the first chunk), which gives 8 frames of 512 samples with a
    160-sample hop (frame j of chunk k starts at sample 1280 k - 480 + 160 j);
  - each frame: a 400-sample periodic Hann window centred in 512 samples, the power of its
    512-point DFT, the 32 mel filters;
  - with a noise floor (`floor_dbfs`, None for none), the power that white noise of that
    RMS level (dB below an int16 amplitude of 32768) would give is added to every band, so
    that digital silence reads like a quiet room;
  - 10 log10 of the power (at least 1e-10), floored at 80 dB below the loudest value of the
    chunk's 8 frames, then x / 10 + 2.
The floor of each chunk is what the ONNX graph this architecture was measured on does when
fed 1280 samples at a time (with their 480 of context): the results depend on where the
chunks start, so sound is always cut into whole chunks from its start (the C++ side does
the same from its reset).

Before the first sample, the front end has heard silence forever: `embed()` puts enough
zeros before the sound, and the C++ side's reset() fills every layer's history with its
response to silence.
"""

import hashlib
import math
import os

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

import weightsfile

MAGIC = "vocadeck-speech-embedding"
FORMAT_VERSION = 1
RATE = 16000
FFT = 512
WINDOW = 400  # the Hann window's length, centred in the FFT's 512 samples
HOP = 160
MELS = 32
CHUNK = 1280  # samples per embedding
CONTEXT = 480  # samples before each chunk that its frames read
FRAMES = CHUNK // HOP  # mel frames per chunk
SIZE = 96  # values per embedding
RANGE_DB = 80.0
LEAK = 0.2
LOWEST = -0.4  # every activation is max(leaky_relu(x), LOWEST)
WIDTHS = (24, 48, 72, 96, 96)  # the published network's channels, stage by stage


def architecture(widths=WIDTHS, size=SIZE):
    """The layers, in order: ("conv", in, out, time kernel, frequency kernel, activation)
    or ("pool", time, frequency). Frequency is padded to keep its width; time is not."""
    c0, c1, c2, c3, c4 = widths
    layers = [("conv", 1, c0, 3, 3, "leaky"), ("conv", c0, c0, 1, 3, "leaky"),
              ("conv", c0, c0, 3, 1, "leaky"), ("pool", 2, 2)]
    for cin, cout, pool in ((c0, c1, (1, 2)), (c1, c2, (2, 2)), (c2, c3, (1, 2)), (c3, c4, (2, 2))):
        layers += [("conv", cin, cout, 1, 3, "leaky"), ("conv", cout, cout, 3, 1, "leaky"),
                   ("conv", cout, cout, 1, 3, "leaky"), ("conv", cout, cout, 3, 1, "leaky"),
                   ("pool", *pool)]
    layers.append(("conv", c4, size, 3, 1, "none"))
    return layers


def window_frames(layers):
    """Mel frames one embedding reads (76 for the published layers)."""
    need = 1
    for layer in reversed(layers):
        if layer[0] == "conv":
            need += layer[3] - 1
        else:
            need *= layer[1]
    return need


def time_pool(layers):
    return math.prod(layer[1] for layer in layers if layer[0] == "pool")


def hann_window():
    n = torch.arange(WINDOW, dtype=torch.float64)
    w = torch.zeros(FFT, dtype=torch.float64)
    start = (FFT - WINDOW) // 2
    w[start:start + WINDOW] = 0.5 - 0.5 * torch.cos(2 * math.pi * n / WINDOW)
    return w


def mel_filters(n_mels=MELS, n_fft=FFT, rate=RATE, low=60.0, high=3800.0):
    """Slaney-style mel filters (triangles on the Slaney mel scale, area-normalised), the
    project's own for weights it trains: (n_mels, n_fft / 2 + 1)."""
    def mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        log = 15.0 + np.log(np.maximum(f, 1e-9) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log, lin)

    def hz(m):
        m = np.asarray(m, dtype=np.float64)
        lin = m * (200.0 / 3)
        log = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, log, lin)

    points = hz(np.linspace(mel(low), mel(high), n_mels + 2))
    freqs = np.arange(n_fft // 2 + 1) * rate / n_fft
    bank = np.zeros((n_mels, n_fft // 2 + 1))
    for m in range(n_mels):
        a, b, c = points[m], points[m + 1], points[m + 2]
        bank[m] = np.maximum(0.0, np.minimum((freqs - a) / (b - a), (c - freqs) / (c - b)))
        bank[m] *= 2.0 / (c - a)
    return bank.astype(np.float32)


class LogMel(nn.Module):
    """Batch of sounds at int16 scale, (B, 480 + 1280 n) -> (B, 8 n, 32) mel frames; the
    first 480 samples are the context of the first chunk, samples after the last whole
    chunk are not read. Differentiable."""

    def __init__(self, melbank=None, floor_dbfs=None):
        super().__init__()
        bank = mel_filters() if melbank is None else np.asarray(melbank, dtype=np.float32)
        assert bank.shape == (MELS, FFT // 2 + 1)
        self.register_buffer("melbank", torch.from_numpy(np.ascontiguousarray(bank)))
        w = hann_window()
        k = torch.arange(FFT // 2 + 1, dtype=torch.float64)[:, None]
        n = torch.arange(FFT, dtype=torch.float64)[None, :]
        self.register_buffer("real", (w * torch.cos(2 * math.pi * k * n / FFT)).float())
        self.register_buffer("imag", (-w * torch.sin(2 * math.pi * k * n / FFT)).float())
        self.floor_dbfs = floor_dbfs

    def noise_power(self):
        """The power each band gets from the noise floor (zeros without one)."""
        if self.floor_dbfs is None:
            return torch.zeros(MELS)
        rms = 32768.0 * 10.0 ** (self.floor_dbfs / 20.0)
        per_bin = rms * rms * float((hann_window() ** 2).sum())  # white noise: every bin alike
        return (self.melbank.double() @ torch.full((FFT // 2 + 1,), per_bin, dtype=torch.float64)).float()

    def forward(self, sound):
        chunks = (sound.shape[1] - CONTEXT) // CHUNK
        frames = FRAMES * chunks
        x = sound[:, :CONTEXT + CHUNK * chunks].unfold(1, FFT, HOP)[:, :frames]  # (B, T, 512)
        power = (x @ self.real.T) ** 2 + (x @ self.imag.T) ** 2
        mel = power @ self.melbank.T + self.noise_power().to(power.dtype)
        db = 10.0 * torch.log10(torch.clamp(mel, min=1e-10))
        by_chunk = db.reshape(db.shape[0], chunks, FRAMES * MELS)
        loudest = by_chunk.max(dim=2, keepdim=True).values.detach()
        db = torch.maximum(by_chunk, loudest - RANGE_DB).reshape(db.shape)
        return db / 10.0 + 2.0


class Embedding(nn.Module):
    """Mel frames (B, T, 32) -> embeddings (B, (T - 76) // 8 + 1, 96): row j is what the 76
    frames ending 8 (rows - 1 - j) frames before the last give (leading frames that end no
    window are not read)."""

    def __init__(self, widths=WIDTHS, size=SIZE):
        super().__init__()
        self.layers = architecture(widths, size)
        self.convs = nn.ModuleList()
        for layer in self.layers:
            if layer[0] == "conv":
                _, cin, cout, kt, kf, act = layer
                self.convs.append(nn.Conv2d(cin, cout, (kt, kf), padding=(0, kf // 2), bias=True))
        self.window = window_frames(self.layers)
        self.pool = time_pool(self.layers)

    def forward(self, mel):
        x = mel[:, (mel.shape[1] - self.window) % self.pool:][:, None]  # (B, 1, T, F)
        convs = iter(self.convs)
        for layer in self.layers:
            if layer[0] == "conv":
                x = next(convs)(x)
                if layer[5] == "leaky":
                    x = torch.clamp(F.leaky_relu(x, LEAK), min=LOWEST)
            else:
                x = F.max_pool2d(x, (layer[1], layer[2]))
        b, c, t, f = x.shape
        return x.permute(0, 2, 1, 3).reshape(b, t, c * f)


class Frontend(nn.Module):
    """LogMel and Embedding together, with where their weights came from."""

    def __init__(self, widths=WIDTHS, melbank=None, floor_dbfs=None, origin="untrained",
                 licence="unknown"):
        super().__init__()
        self.logmel = LogMel(melbank, floor_dbfs)
        self.embedding = Embedding(widths)
        self.origin = origin
        self.licence = licence

    def forward(self, sound):  # (B, 480 + 1280 n) -> (B, n - 9, 96): one per chunk from the 10th
        return self.embedding(self.logmel(sound))


def silence_samples(module):
    """Zeros to put before a sound (480 of context, then whole chunks) so that the first
    chunk's embedding reads only silence before the sound."""
    chunks = math.ceil((module.embedding.window - FRAMES) / FRAMES)
    return CONTEXT + CHUNK * chunks


def embed(waveform_int16, module):
    """The whole-window reference: one embedding per whole 1280-sample chunk of the sound,
    each computed afresh from the 76 mel frames ending with its chunk's, silence before
    the sound. -> float32 array (chunks, 96)."""
    sound = torch.as_tensor(np.asarray(waveform_int16, dtype=np.float32))
    pad = silence_samples(module)
    chunks = sound.shape[0] // CHUNK
    sound = torch.cat([torch.zeros(pad), sound[:CHUNK * chunks]])[None]
    with torch.no_grad():
        mel = module.logmel(sound)[0]  # (8 (pad chunks + chunks), 32)
        window = module.embedding.window
        first = (pad - CONTEXT) // CHUNK  # the chunk index of the sound's first chunk
        ends = [FRAMES * (first + k + 1) for k in range(chunks)]
        if not ends:
            return np.zeros((0, SIZE), dtype=np.float32)
        windows = torch.stack([mel[e - window:e] for e in ends])
        return module.embedding(windows)[:, 0].numpy()


def silence_embedding(module):
    return embed(np.zeros(CHUNK, dtype=np.int16), module)[0]


def load_onnx(embedding_path, mel_path=None):
    """A Frontend holding the weights of the ONNX copy (embedding_model.onnx, and
    melspectrogram.onnx beside it), without a noise floor: the graph's own behaviour.
    Checks that the graphs are the architecture this module builds."""
    import onnx
    from onnx import numpy_helper

    mel_path = mel_path or os.path.join(os.path.dirname(embedding_path), "melspectrogram.onnx")
    mel_graph = onnx.load(mel_path).graph
    mel_init = {i.name: numpy_helper.to_array(i) for i in mel_graph.initializer}
    bank = next(v for k, v in mel_init.items() if k.endswith("melW")).T
    real = next(v for k, v in mel_init.items() if k.endswith("conv_real.weight"))[:, 0, :]
    imag = next(v for k, v in mel_init.items() if k.endswith("conv_imag.weight"))[:, 0, :]
    module = Frontend(melbank=bank, origin="onnx " + sha256(embedding_path), licence="unsettled")
    if (np.abs(real - module.logmel.real.numpy()).max() > 1e-6
            or np.abs(imag - module.logmel.imag.numpy()).max() > 1e-6):
        raise ValueError(f"{mel_path}: the graph's DFT is not a centred 400-sample Hann window")

    graph = onnx.load(embedding_path).graph
    init = {i.name: numpy_helper.to_array(i) for i in graph.initializer}
    convs = [n for n in graph.node if n.op_type == "Conv"]
    if len(convs) != len(module.embedding.convs):
        raise ValueError(f"{embedding_path}: {len(convs)} convolutions, not {len(module.embedding.convs)}")
    with torch.no_grad():
        for node, conv in zip(convs, module.embedding.convs):
            w = init[node.input[1]]
            if tuple(w.shape) != tuple(conv.weight.shape):
                raise ValueError(f"{embedding_path}: {node.name} has shape {w.shape}, not {tuple(conv.weight.shape)}")
            conv.weight.copy_(torch.from_numpy(np.array(w)))
            if len(node.input) > 2:
                conv.bias.copy_(torch.from_numpy(np.array(init[node.input[2]])))
            else:
                conv.bias.zero_()
    return module.eval()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write_weights(path, module, origin=None, licence=None):
    """Writes the weights file read by src/core/listening/speechembedding.cpp (format in
    training/README.md, "The weights file")."""
    origin = origin or module.origin
    licence = licence or module.licence
    for text in (origin, licence):
        if "\n" in text:
            raise ValueError("origin and licence are one line each")
    bank = module.logmel.melbank.numpy()
    lines = [f"{MAGIC} {FORMAT_VERSION}", f"origin {origin}", f"licence {licence}",
             f"mel {RATE} {FFT} {WINDOW} {HOP} {MELS}", f"chunk {CHUNK} {CONTEXT}"]
    if module.logmel.floor_dbfs is not None:
        lines.append(f"floor {module.logmel.floor_dbfs:g}")
    lines.append(f"tensor melbank {bank.shape[0]} {bank.shape[1]}")
    tensors = [bank]
    convs = iter(module.embedding.convs)
    for layer in module.embedding.layers:
        if layer[0] == "conv":
            conv = next(convs)
            lines.append("layer conv " + " ".join(str(v) for v in layer[1:]))
            tensors += [conv.weight.detach().numpy(), conv.bias.detach().numpy()]
        else:
            lines.append(f"layer pool {layer[1]} {layer[2]}")
    weightsfile.write(path, lines, tensors)


def read_weights(path):
    """The Frontend a weights file holds."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\nend\n")
    header = data[:end].decode().split("\n")
    blob = np.frombuffer(data[end + 5:], dtype="<f4")
    if header[0] != f"{MAGIC} {FORMAT_VERSION}":
        raise ValueError(f"{path}: not a speech embedding weights file")
    fields = {"floor": None}
    layers = []
    for line in header[1:]:
        key, _, rest = line.partition(" ")
        if key == "layer":
            f = rest.split()
            if f[0] == "conv":
                layers.append(("conv", int(f[1]), int(f[2]), int(f[3]), int(f[4]), f[5]))
            else:
                layers.append(("pool", int(f[1]), int(f[2])))
        else:
            fields[key] = rest
    if fields["mel"].split() != [str(v) for v in (RATE, FFT, WINDOW, HOP, MELS)]:
        raise ValueError(f"{path}: mel settings {fields['mel']} are not this module's")
    convs = [l for l in layers if l[0] == "conv"]
    widths = (convs[0][2], convs[3][2], convs[7][2], convs[11][2], convs[15][2])
    at = 0

    def take(shape):
        nonlocal at
        n = math.prod(shape)
        t = blob[at:at + n].reshape(shape)
        at += n
        return torch.from_numpy(t.copy())

    bank = take((MELS, FFT // 2 + 1)).numpy()
    floor = None if fields["floor"] is None else float(fields["floor"])
    module = Frontend(widths, bank, floor, fields.get("origin", ""), fields.get("licence", ""))
    if module.embedding.layers != layers or convs[-1][2] != SIZE:
        raise ValueError(f"{path}: its layers are not this architecture")
    with torch.no_grad():
        for conv in module.embedding.convs:
            conv.weight.copy_(take(tuple(conv.weight.shape)))
            conv.bias.copy_(take(tuple(conv.bias.shape)))
    if at != blob.size:
        raise ValueError(f"{path}: {blob.size - at} values follow the last tensor")
    return module.eval()
