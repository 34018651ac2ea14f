#!/usr/bin/python3
"""Writes a small random network and the scores PyTorch gives for a sound, so that the C++
detector's arithmetic can be checked against the training code's:

    make_reference.py SOUND.raw OUT.kws OUT.scores [--joined]

SOUND.raw is 16 kHz int16; OUT.scores holds one line of smoothed scores per frame. With
--joined, the network is two random ones of other widths joined side by side (join.py),
written with its block-diagonal layers."""

import sys

import numpy as np
import torch
import torch.nn.functional as F

import kwsnet


def random_net(channels, seed, mean=None, scale=None):
    torch.manual_seed(seed)
    net = kwsnet.Net(channels=channels, dilations=(1, 2, 4))
    with torch.no_grad():
        for p in net.parameters():
            p.uniform_(-0.5, 0.5)
        for bn in [net.first_bn, *net.bns]:
            bn.running_mean.uniform_(-0.2, 0.2)
            bn.running_var.uniform_(0.5, 2.0)
        net.mean.uniform_(-12, -6)
        net.scale.uniform_(0.2, 0.5)
        if mean is not None:  # networks joined share their features
            net.mean.copy_(mean)
            net.scale.copy_(scale)
    return net.eval()


def main():
    sound, weights, scores = sys.argv[1:4]
    net = random_net(8, 7)
    blocks = None
    if "--joined" in sys.argv[4:]:
        import join
        blocks = [8, 6]
        net = join.join([net, random_net(6, 8, net.mean, net.scale)])
    smooth = 3
    kwsnet.export(net, weights, "reference", smooth, blocks=blocks)
    audio = np.fromfile(sound, dtype="<i2").astype(np.float32) / 32768.0
    with torch.no_grad():
        p = torch.softmax(net(kwsnet.Features()(torch.from_numpy(audio)[None])), dim=1)
        s = F.avg_pool1d(F.pad(p, (smooth - 1, 0)), smooth, stride=1)[0].T.numpy()
    np.savetxt(scores, s, fmt="%.6f")


if __name__ == "__main__":
    main()
