#!/usr/bin/python3
"""Writes a small random network and the scores PyTorch gives for a sound, so that the C++
detector's arithmetic can be checked against the training code's:

    make_reference.py SOUND.raw OUT.kws OUT.scores

SOUND.raw is 16 kHz int16; OUT.scores holds one line of smoothed scores per frame."""

import sys

import numpy as np
import torch
import torch.nn.functional as F

import kwsnet


def main():
    sound, weights, scores = sys.argv[1:4]
    torch.manual_seed(7)
    net = kwsnet.Net(channels=8, dilations=(1, 2, 4))
    with torch.no_grad():
        for p in net.parameters():
            p.uniform_(-0.5, 0.5)
        for bn in [net.first_bn, *net.bns]:
            bn.running_mean.uniform_(-0.2, 0.2)
            bn.running_var.uniform_(0.5, 2.0)
        net.mean.uniform_(-12, -6)
        net.scale.uniform_(0.2, 0.5)
    net.eval()
    smooth = 3
    kwsnet.export(net, weights, "reference", smooth)
    audio = np.fromfile(sound, dtype="<i2").astype(np.float32) / 32768.0
    with torch.no_grad():
        p = torch.softmax(net(kwsnet.Features()(torch.from_numpy(audio)[None])), dim=1)
        s = F.avg_pool1d(F.pad(p, (smooth - 1, 0)), smooth, stride=1)[0].T.numpy()
    np.savetxt(scores, s, fmt="%.6f")


if __name__ == "__main__":
    main()
