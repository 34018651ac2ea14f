#!/usr/bin/python3
"""Averages the weights of trainings that started from the same first stage and writes
the weights file of the average:

    average.py OUT.kws A.pt B.pt ... [--keep MEAN.pt]

Runs from one starting point with other draws of examples end near one another; their
mean hears unseen voices better than any of them (training/README.md, recipe 7), at the
cost of one network."""

import argparse
import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kwsnet  # noqa: E402
import train  # noqa: E402


AIDS = ("presence.", "phones.")  # train.py's heads for training only: no part of the detector


def average(states):
    # A network trained with an aid averages with one trained without it (one read back
    # from a weights file, say): only the detector's own weights count.
    states = [{k: v for k, v in s.items() if not k.startswith(AIDS)} for s in states]
    keys = set(states[0])
    for state in states[1:]:
        if set(state) != keys or any(state[k].shape != states[0][k].shape for k in keys):
            raise ValueError("the weights are not of one network")
    mean = {}
    for k, first in states[0].items():
        if first.is_floating_point():
            mean[k] = (sum(s[k].double() for s in states) / len(states)).to(first.dtype)
        else:  # batch counters
            mean[k] = first
    return mean


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out", help="the weights file to write (.kws)")
    ap.add_argument("inputs", nargs="+", help="train.py's .pt files")
    ap.add_argument("--keep", help="also save the mean as a .pt here (for pick_scores.py)")
    a = ap.parse_args()
    try:
        mean = average([torch.load(p) for p in a.inputs])
    except ValueError as e:
        sys.exit(f"average.py: {e}: {', '.join(a.inputs)}")
    if a.keep:
        torch.save(mean, a.keep)
    kwsnet.export(kwsnet.network(mean), a.out, train.RECIPE, train.SMOOTH)
    print(f"{a.out}: the mean of {len(a.inputs)} networks", flush=True)


if __name__ == "__main__":
    main()
