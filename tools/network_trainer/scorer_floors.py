#!/usr/bin/env python3
"""Calibrates the scores at which the learned scorer acts on its attack and repeat networks, on held-out rows:

    scorer_floors.py FEATURES BLOB FIRST_SEED COUNT [--seconds S] [--jobs N] [--budget B] [--check]

dumps the rows of COUNT corpus performances from FIRST_SEED (never trained on) through scorer-features with BLOB's
networks, evaluates each network on its rows as the C++ code does, and prints per network the lowest floor at which the
weighted share of negative rows scoring above it stays within the budget (none by default), with the share of positive
rows it passes, beside the figures at the floors given before calibration and at the acting ones. The acting floors
(scorer_weights.SCORER_FLOORS, and the re-attack watch's in the C++ code) are those of the installed weights on the
trainer's held-out seeds, 200000 to 200079; with --check it exits with 1 unless the floors of the first budget are
those acting in both."""

import argparse
import os
import re
import subprocess
import sys

import numpy as np

import reference_blas
import scorer_weights

reference_blas.require()

# As trainer.py lays the rows out.
SCORER_RECORD = 986
SCORER_ROW = SCORER_RECORD + 8
TARGET, WEIGHT, KIND = SCORER_RECORD, SCORER_RECORD + 3, SCORER_RECORD + 4
KINDS = {"attack": (3,), "repeat": (4, 5)}
# The floors the networks were given before calibration.
GIVEN_FLOORS = {"attack": 0.98, "repeat": 0.995}
# The candidate floors: scores in steps of 0.005 from 0.5, then finer towards 1.
CANDIDATES = np.unique(np.concatenate([np.arange(0.5, 0.99, 0.005), 1.0 - np.logspace(-2, -4, 21)]))


def network_scores(block, inputs, hidden1, hidden2, x):
    values = np.frombuffer(block, dtype="<f4").astype(np.float64)
    at = 0

    def take(count):
        nonlocal at
        part = values[at:at + count]
        at += count
        return part

    w1 = take(inputs * hidden1).reshape(inputs, hidden1)
    b1 = take(hidden1)
    w2 = take(hidden1 * hidden2).reshape(hidden1, hidden2)
    b2 = take(hidden2)
    w3 = take(hidden2)
    b3 = take(1)[0]
    h1 = np.maximum(x[:, :inputs] @ w1 + b1, 0.0)
    h2 = np.maximum(h1 @ w2 + b2, 0.0)
    return 1.0 / (1.0 + np.exp(-(h2 @ w3 + b3)))


def dump(features, blob, first, count, seconds, jobs):
    share = -(-count // jobs)
    runs = [subprocess.Popen([features, "dump", str(start), str(min(share, first + count - start)), str(seconds), "-",
                              "0", blob], stdout=subprocess.PIPE)
            for start in range(first, first + count, share)]
    parts = [run.communicate()[0] for run in runs]
    if any(run.returncode != 0 for run in runs):
        raise RuntimeError("scorer-features dump failed")
    return np.concatenate([np.frombuffer(part, dtype="<f4").reshape(-1, SCORER_ROW) for part in parts])


def figures(scores, positive, weights, floor):
    above = scores > floor
    passed = float((above & positive).sum()) / max(1, int(positive.sum()))
    negatives = float((weights * (above & ~positive)).sum()) / max(float(weights[~positive].sum()), 1.0)
    return passed, negatives


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("features")
    parser.add_argument("blob")
    parser.add_argument("first", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("--seconds", type=float, default=12.0)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--budget", type=float, nargs="+", default=[0.0],
                        help="weighted shares of negative rows a floor may let through, one calibration each")
    parser.add_argument("--check", action="store_true",
                        help="exit with 1 unless the first budget's floors are the acting ones")
    arguments = parser.parse_args()

    rows = dump(arguments.features, arguments.blob, arguments.first, arguments.count, arguments.seconds,
                arguments.jobs)
    blocks = scorer_weights.read_blocks(arguments.blob)
    names = [block[0] for block in scorer_weights.BLOCKS]
    acting = acting_floors()
    unlike = []
    for name, kinds in KINDS.items():
        _, inputs, hidden1, hidden2, _ = scorer_weights.BLOCKS[names.index(name)]
        chosen = rows[np.isin(rows[:, KIND], kinds)]
        scores = network_scores(blocks[names.index(name)], inputs, hidden1, hidden2, chosen.astype(np.float64))
        positive = chosen[:, TARGET] > 0.5
        weights = chosen[:, WEIGHT].astype(np.float64)
        print("%s: %d rows, %d positive" % (name, len(chosen), int(positive.sum())))
        for label, floor in (("given", GIVEN_FLOORS[name]), ("acting", scorer_weights.SCORER_FLOORS[name])):
            print("  %s floor %.4f passes positives %.4f, negatives %.5f"
                  % (label, floor, *figures(scores, positive, weights, floor)))
        for budget in arguments.budget:
            floor = next(c for c in CANDIDATES if figures(scores, positive, weights, c)[1] <= budget)
            print("  budget %.5f: floor %.4f passes positives %.4f, negatives %.5f"
                  % (budget, floor, *figures(scores, positive, weights, floor)))
            if budget == arguments.budget[0] and any(round(floor, 4) != value for value in acting[name]):
                unlike.append("%s %.4f where %s act" % (name, floor, " and ".join("%g" % v for v in acting[name])))
    if arguments.check and unlike:
        print("the calibrated floors are not the acting ones: " + "; ".join(unlike))
        return 1
    return 0


def acting_floors():
    """Each network's acting floor as the trainer's table and the re-attack watch in the C++ code give it."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tracker_engine", "scorer",
                          "ReattackWatch.h")
    with open(header, encoding="utf-8") as text:
        source = text.read()
    compiled = {name: float(re.search(r"k%sFloor = ([0-9.]+)f;" % name.capitalize(), source).group(1))
                for name in KINDS}
    return {name: {scorer_weights.SCORER_FLOORS[name], compiled[name]} for name in KINDS}


if __name__ == "__main__":
    sys.exit(main())
