#!/usr/bin/python3
"""Reads a joined weights file (join.py) back into the networks it was joined from, as
.pt files that train.py --init takes, so that a shipped detector can be trained further
without the trainings it came from:

    split.py JOINED.kws A.pt B.pt ... [--data DATADIR[,DATADIR...]]

The file holds the networks with their batch norms folded in: each half comes back with
those folded weights and batch norms that change nothing when the network judges. With
--data, the batch norms also get the statistics of the examples train.py builds from
those folders (the layers' outputs before them), so that training, which normalises by
each batch's statistics, starts from the same network; without it they normalise to
zero mean and unit spread while training, which is another network at first.
The last layer of the joined file holds the mean of the halves' biases only: each half
gets that mean, so their mean of logits is the file's.
Joining the halves again must give the file's scores (checked, to 1e-6; the halves'
mean of logits, batch norms unfolded, to 1e-5)."""

import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import join  # noqa: E402
import kwsnet  # noqa: E402
import train  # noqa: E402


def read(path):
    """The header's lines and the tensors of a weights file, as float32 arrays in order."""
    with open(path, "rb") as f:
        data = f.read()
    lines, at = [], 0
    while True:
        end = data.index(b"\n", at)
        line = data[at:end].decode()
        at = end + 1
        lines.append(line)
        if line == "end":
            break
    floats = np.frombuffer(data, dtype="<f4", offset=at)
    tensors, used = [], 0

    def take(*shape):
        nonlocal used
        n = int(np.prod(shape))
        if used + n > len(floats):
            sys.exit(f"split.py: {path} ends too early")
        tensors.append(floats[used:used + n].reshape(shape).astype(np.float32))
        used += n
        return tensors[-1]

    layers = []
    for line in lines:
        words = line.split()
        if words[0] == "tensor":
            take(*(int(w) for w in words[2:]))
        elif words[0] == "layer":
            cin, cout, k, d = (int(w) for w in words[2:6])
            blocks = [int(w) for w in words[9:]] if len(words) > 8 and words[8] == "blocks" else None
            if blocks:
                parts = [take(width, width, k) for width in blocks]
            else:
                parts = [take(cout, cin, k)]
            bias = take(cout)
            layers.append({"in": cin, "out": cout, "kernel": k, "dilation": d, "kind": words[7],
                           "blocks": blocks, "weights": parts, "bias": bias})
    if used != len(floats):
        sys.exit(f"split.py: {path} holds {len(floats) - used} floats more than its header names")
    return lines, tensors, layers


def halves(path):
    """The networks of a joined weights file, their batch norms neutral."""
    lines, tensors, layers = read(path)
    mean, scale = tensors[1], tensors[2]
    first, blocks, head = layers[0], layers[1:-1], layers[-1]
    widths = blocks[0]["blocks"]
    if not widths or any(b["blocks"] != widths for b in blocks):
        sys.exit(f"split.py: {path} is not a joined network (its layers have no blocks)")
    dilations = tuple(b["dilation"] for b in blocks)
    nets, at = [], 0
    for width in widths:
        net = kwsnet.Net(channels=width, dilations=dilations)
        rows = slice(at, at + width)
        with torch.no_grad():
            net.mean.copy_(torch.from_numpy(mean))
            net.scale.copy_(torch.from_numpy(scale))
            net.first.conv.weight.copy_(torch.from_numpy(first["weights"][0][rows]))
            net.first.conv.bias.copy_(torch.from_numpy(first["bias"][rows]))
            for conv, layer in zip(net.blocks, blocks):
                conv.conv.weight.copy_(torch.from_numpy(layer["weights"][len(nets)]))
                conv.conv.bias.copy_(torch.from_numpy(layer["bias"][rows]))
            # The file's last layer is the halves' weights over their count, and the mean
            # of their biases.
            net.head.weight.copy_(torch.from_numpy(head["weights"][0][:, rows]) * len(widths))
            net.head.bias.copy_(torch.from_numpy(head["bias"]))
            for bn in [net.first_bn, *net.bns]:
                neutral(bn, torch.zeros(width), torch.ones(width) - bn.eps)
        nets.append(net.eval())
        at += width
    return nets


def neutral(bn, mean, var):
    """A batch norm that leaves a judging network as it is, with these running statistics:
    while training it normalises by the batch's, and gives back about what came in."""
    bn.running_mean.copy_(mean)
    bn.running_var.copy_(var)
    bn.weight.data.copy_(torch.sqrt(var.double() + bn.eps).float())
    bn.bias.data.copy_(mean)


def settle(net, feats):
    """Gives every batch norm the statistics of its input on these features."""
    with torch.no_grad():
        x = (feats - net.mean[None, :, None]) * net.scale[None, :, None]
        layers = [(net.first, net.first_bn, False)] + [(c, bn, True) for c, bn in zip(net.blocks, net.bns)]
        for conv, bn, residual in layers:
            y = conv(x).double()
            mean, var = y.mean(dim=(0, 2)), y.var(dim=(0, 2), unbiased=False)
            neutral(bn, mean.float(), var.float())
            y = torch.relu(bn(y.float()))
            x = x + y if residual else y


def examples(datadirs, count, seed=1):
    """Features of train.py's judging examples (the sets' last tenth) of the last stage."""
    train.STAGE = 3
    corpus = train.Corpus(datadirs, "valid")
    rng = np.random.default_rng([seed, 998])
    xs = [train.example(rng, corpus)[0] for _ in range(count)]
    return kwsnet.Features()(torch.from_numpy(np.stack(xs)))


def check(path, nets, feats):
    """The largest difference between the file's scores and those of the halves joined
    again, and whether the file written again is the same bytes."""
    joined = join.join(nets)
    again = path + ".again"
    kwsnet.export(joined, again, train.RECIPE, train.SMOOTH,
                  blocks=[n.first.conv.weight.shape[0] for n in nets])
    with open(path, "rb") as f, open(again, "rb") as g:
        same = f.read() == g.read()
    try:
        original = join.join(halves(path))
        rejoined = join.join(halves(again))
    finally:
        os.remove(again)
    with torch.no_grad():
        gap = (torch.softmax(original(feats), 1) - torch.softmax(rejoined(feats), 1)).abs().max()
        # The halves themselves, batch norms unfolded, round a little more.
        mean = sum(n(feats) for n in nets) / len(nets)
        apart = (torch.softmax(mean, 1) - torch.softmax(original(feats), 1)).abs().max()
    return float(gap), float(apart), same


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("joined", help="a weights file written by join.py")
    ap.add_argument("outputs", nargs="+", help="one .pt per network joined in it, in its order")
    ap.add_argument("--data", help="train.py's data folders (comma-separated), for the batch "
                                   "norms' statistics")
    ap.add_argument("--examples", type=int, default=96)
    a = ap.parse_args()
    nets = halves(a.joined)
    if len(nets) != len(a.outputs):
        sys.exit(f"split.py: {a.joined} holds {len(nets)} networks, not {len(a.outputs)}")
    if a.data:
        feats = examples(a.data.split(","), a.examples)
        for net in nets:
            settle(net, feats)
    else:
        print("split.py: no --data: the batch norms train from neutral statistics", flush=True)
        feats = nets[0].mean[None, :, None] + torch.randn(4, kwsnet.MELS, 400) / nets[0].scale[None, :, None]
    gap, apart, same = check(a.joined, nets, feats)
    if gap > 1e-6 or apart > 1e-5:
        sys.exit(f"split.py: the halves are off by {max(gap, apart)} from {a.joined}")
    for net, out in zip(nets, a.outputs):
        torch.save(net.state_dict(), out)
    widths = ", ".join(str(n.first.conv.weight.shape[0]) for n in nets)
    print(f"{a.joined}: {len(nets)} networks ({widths} channels); joined again: "
          f"{'the same bytes' if same else 'other bytes'}, scores within {gap:.1e} "
          f"(the halves apart: {apart:.1e})", flush=True)


if __name__ == "__main__":
    main()
