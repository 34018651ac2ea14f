"""The learned detector: features and network, shared by training and evaluation. The C++
side (src/core/listening/kwsnet.cpp) computes the same features and runs the same layers frame by frame."""

import math

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

import weightsfile

RATE = 16000
WINDOW = 512
HOP = 256
MELS = 40
LABELS = ["other", "next", "previous", "thankyou"]
FORMAT_VERSION = 1


def mel_bank(n_mels=MELS, n_fft=WINDOW, rate=RATE, low=60.0, high=7600.0):
    def mel(f):
        return 2595.0 * math.log10(1.0 + f / 700.0)

    def hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    points = [hz(mel(low) + (mel(high) - mel(low)) * i / (n_mels + 1)) for i in range(n_mels + 2)]
    freqs = np.arange(n_fft // 2 + 1) * rate / n_fft
    bank = np.zeros((n_mels, n_fft // 2 + 1), dtype=np.float32)
    for m in range(n_mels):
        a, b, c = points[m], points[m + 1], points[m + 2]
        up = (freqs - a) / (b - a)
        down = (c - freqs) / (c - b)
        bank[m] = np.maximum(0.0, np.minimum(up, down))
    return bank


class Features(nn.Module):
    """Log mel energies of 512-sample Hann windows every 256 samples (no padding: frame j
    ends at sample 256 j + 512)."""

    def __init__(self):
        super().__init__()
        n = torch.arange(WINDOW, dtype=torch.float64)
        self.register_buffer("window", (0.5 - 0.5 * torch.cos(2 * math.pi * n / WINDOW)).float())
        self.register_buffer("bank", torch.from_numpy(mel_bank()))

    def forward(self, audio, warp=None):  # (B, samples) in [-1, 1) -> (B, MELS, frames)
        frames = audio.unfold(1, WINDOW, HOP) * self.window
        power = torch.fft.rfft(frames, dim=-1).abs() ** 2
        if warp is not None:
            power = warped(power, warp)
        return torch.log(torch.matmul(power, self.bank.T) + 1e-6).transpose(1, 2)


def warped(power, warp):
    """Vocal-tract length perturbation: each example's spectrum stretched along frequency
    by its factor (above 1: a shorter tract, higher formants)."""
    bins = power.shape[-1]
    source = torch.arange(bins, dtype=power.dtype)[None, :] / warp[:, None]  # (B, bins)
    source = source.clamp(0, bins - 1)
    low = source.floor().long()
    high = (low + 1).clamp(max=bins - 1)
    frac = (source - low)[:, None, :]
    gather = lambda idx: torch.gather(power, 2, idx[:, None, :].expand(-1, power.shape[1], -1))
    return gather(low) * (1 - frac) + gather(high) * frac


class CausalConv(nn.Module):
    def __init__(self, cin, cout, k, d):
        super().__init__()
        self.pad = (k - 1) * d
        self.conv = nn.Conv1d(cin, cout, k, dilation=d)

    def forward(self, x):
        return self.conv(F.pad(x, (self.pad, 0)))


class Net(nn.Module):
    """A causal dilated convolution stack: each output frame sees the last ~2 s."""

    def __init__(self, channels=96, dilations=(1, 2, 4, 8, 16, 32), presence=False, phones=0):
        super().__init__()
        self.register_buffer("mean", torch.zeros(MELS))
        self.register_buffer("scale", torch.ones(MELS))
        self.first = CausalConv(MELS, channels, 3, 1)
        self.first_bn = nn.BatchNorm1d(channels)
        self.blocks = nn.ModuleList(CausalConv(channels, channels, 3, d) for d in dilations)
        self.bns = nn.ModuleList(nn.BatchNorm1d(channels) for _ in dilations)
        self.head = nn.Conv1d(channels, len(LABELS), 1)
        # A training aid only, never exported: is the near speaker talking in this frame?
        # It makes the shared layers tell a voice from the babble behind it.
        self.presence = nn.Conv1d(channels, 1, 1) if presence else None
        # Another, also never exported: the phones a teacher trained on recorded speech
        # hears in the frame.
        self.phones = nn.Conv1d(channels, phones, 1) if phones else None
        self.dilations = dilations

    def trunk(self, feats):
        x = (feats - self.mean[None, :, None]) * self.scale[None, :, None]
        x = F.relu(self.first_bn(self.first(x)))
        for conv, bn in zip(self.blocks, self.bns):
            x = x + F.relu(bn(conv(x)))
        return x

    def forward(self, feats):  # (B, MELS, T) -> logits (B, labels, T)
        return self.head(self.trunk(feats))

    def heads(self, feats):  # word logits, and those of the training aids it has (or None)
        x = self.trunk(feats)
        return (self.head(x),
                self.presence(x)[:, 0] if self.presence is not None else None,
                self.phones(x) if self.phones is not None else None)

    def receptive_field(self):
        return 1 + 2 + sum(2 * d for d in self.dilations)


def load(path):
    """A network saved by train.py (its .pt), whatever its width and training aids."""
    return network(torch.load(path))


def network(state):
    """The network of these weights (a state dict), whatever its width and training aids."""
    net = Net(channels=state["first.conv.weight"].shape[0],
              presence="presence.weight" in state,
              phones=state["phones.weight"].shape[0] if "phones.weight" in state else 0)
    net.load_state_dict(state)
    return net


def _folded(conv, bn):
    w = conv.weight.detach().double()
    b = conv.bias.detach().double()
    if bn is None:
        return w, b
    g = bn.weight.detach().double() / torch.sqrt(bn.running_var.double() + bn.eps)
    return w * g[:, None, None], (b - bn.running_mean.double()) * g + bn.bias.detach().double()


def export(net, path, recipe, smooth, blocks=None):
    """Writes the weights file read by src/core/listening/kwsnet.cpp: a text header, then little-endian
    float32 tensors in the header's order. With `blocks` (channel widths adding up to the
    network's), the residual layers are block-diagonal and only their blocks are written:
    networks joined side by side (join.py)."""
    net = net.eval()
    bank = mel_bank()
    tensors = [bank, net.mean.numpy(), net.scale.numpy()]
    lines = [
        f"vocadeck-kws-net {FORMAT_VERSION}",
        f"recipe {recipe}",
        "labels " + " ".join(LABELS),
        f"features {RATE} {WINDOW} {HOP} {MELS}",
        f"smooth {smooth}",
        f"tensor melbank {bank.shape[0]} {bank.shape[1]}",
        f"tensor mean {MELS}",
        f"tensor scale {MELS}",
    ]
    layers = [(net.first.conv, net.first_bn, 1, "relu", "plain")]
    layers += [(c.conv, bn, d, "relu", "residual") for c, bn, d in zip(net.blocks, net.bns, net.dilations)]
    layers += [(net.head, None, 1, "none", "plain")]
    for conv, bn, d, act, kind in layers:
        w, b = _folded(conv, bn)
        cout, cin, k = w.shape
        if blocks and kind == "residual":
            assert sum(blocks) == cin == cout
            parts, outside, at = [], w.clone(), 0
            for width in blocks:
                parts.append(w[at:at + width, at:at + width])
                outside[at:at + width, at:at + width] = 0
                at += width
            if outside.abs().max() > 0:
                raise ValueError("a layer reads across its blocks")
            lines.append(f"layer conv {cin} {cout} {k} {d} {act} {kind} blocks "
                         + " ".join(str(width) for width in blocks))
            tensors += [part.numpy() for part in parts] + [b.numpy()]
        else:
            lines.append(f"layer conv {cin} {cout} {k} {d} {act} {kind}")
            tensors += [w.numpy(), b.numpy()]
    weightsfile.write(path, lines, tensors)
