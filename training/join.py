#!/usr/bin/python3
"""Joins trainings that started from different first stages (other widths allowed) into
one network whose word logits are the mean of theirs, and writes its weights file:

    join.py OUT.kws A.pt B.pt ... [--keep JOINED.pt]

Each layer of the joined network is block-diagonal (the first stacks their outputs): the
networks never see each other's channels, and its last layer averages their logits. The
weights file holds only the blocks; the engine runs it as one network. Independent
trainings disagree on different sounds, so their mean raises fewer false alarms at the
same detection (training/README.md, recipe 8)."""

import argparse
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kwsnet  # noqa: E402
import train  # noqa: E402


def first_layer(net, mean, scale):
    """The network's first layer, batch norm folded in, on features normalised by `mean`
    and `scale` instead of its own. The outputs are the same but where the kernel reaches
    back before the stream's first frame (zeros in either normalisation), which shifts
    the network's scores a little during its first 2 s (its receptive field)."""
    w, b = kwsnet._folded(net.first.conv, net.first_bn)
    own_mean, own_scale = net.mean.double(), net.scale.double()
    ratio = own_scale / scale.double()
    shift = (mean.double() - own_mean) * own_scale
    return w * ratio[None, :, None], b + (w * shift[None, :, None]).sum(dim=(1, 2))


def join(nets):
    first = nets[0]
    for n in nets[1:]:
        if n.dilations != first.dilations:
            raise ValueError("the networks differ in their layers")
    widths = [n.first.conv.weight.shape[0] for n in nets]
    total = sum(widths)
    out = kwsnet.Net(channels=total, dilations=first.dilations).double()

    def identity(bn):  # the batch norms are folded into the convolutions
        bn.weight.data.fill_(1.0)
        bn.bias.data.zero_()
        bn.running_mean.zero_()
        bn.running_var.fill_(1.0 - bn.eps)

    with torch.no_grad():
        out.mean.copy_(first.mean)
        out.scale.copy_(first.scale)
        w, b = zip(*[first_layer(n, first.mean, first.scale) for n in nets])
        out.first.conv.weight.copy_(torch.cat(w))
        out.first.conv.bias.copy_(torch.cat(b))
        identity(out.first_bn)
        for i, (conv, bn) in enumerate(zip(out.blocks, out.bns)):
            conv.conv.weight.zero_()
            at = 0
            for n, width in zip(nets, widths):
                w, b = kwsnet._folded(n.blocks[i].conv, n.bns[i])
                conv.conv.weight[at:at + width, at:at + width] = w
                conv.conv.bias[at:at + width] = b
                at += width
            identity(bn)
        out.head.weight.copy_(torch.cat([n.head.weight.double() for n in nets], dim=1) / len(nets))
        out.head.bias.copy_(sum(n.head.bias.double() for n in nets) / len(nets))
    return out.float().eval()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out", help="the weights file to write (.kws)")
    ap.add_argument("inputs", nargs="+", help="train.py's or average.py's .pt files")
    ap.add_argument("--keep", help="also save the joined network as a .pt here (for pick_scores.py)")
    a = ap.parse_args()
    nets = [kwsnet.load(p).eval() for p in a.inputs]
    try:
        joined = join(nets)
    except ValueError as e:
        sys.exit(f"join.py: {e}: {', '.join(a.inputs)}")
    # Log-mel-like features; the frames that see the start of the stream are left out (above).
    feats = nets[0].mean[None, :, None] + torch.randn(1, kwsnet.MELS, 400) / nets[0].scale[None, :, None]
    skip = joined.receptive_field()
    with torch.no_grad():
        gap = (joined(feats) - sum(n(feats) for n in nets) / len(nets))[:, :, skip:].abs().max().item()
    if gap > 1e-3:
        sys.exit(f"join.py: the joined network is off by {gap} from the mean of the logits")
    if a.keep:
        torch.save(joined.state_dict(), a.keep)
    kwsnet.export(joined, a.out, train.RECIPE, train.SMOOTH,
                  blocks=[n.first.conv.weight.shape[0] for n in nets])
    print(f"{a.out}: {len(nets)} networks joined, {joined.first.conv.weight.shape[0]} channels",
          flush=True)


if __name__ == "__main__":
    main()
