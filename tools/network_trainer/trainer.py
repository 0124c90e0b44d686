#!/usr/bin/python3
"""The project's trainer for the networks whose weights are not given: it records examples from the project's own
generated guitar (through a recorder program built with the project), fits the network with a fixed seed on
Debian's python3-torch and numpy, and writes the weight table that the C++ code compiles in.

Networks:
  admission   the core tracker's learned admission score (64-32-16-1)

Regenerate the admission table (after building admission_features):
  /usr/bin/python3 tools/network_trainer/trainer.py admission \
      --recorder build/tools/network_trainer/admission-features \
      --out tracker_engine/core_tracker/AdmissionNetworkWeights.inc
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np
import torch

ADMISSION_INPUTS = 64
ADMISSION_ROW = ADMISSION_INPUTS + 2
# The range every weight of the admission table keeps, and the values it is given.
ADMISSION_LOW = -4.5672
ADMISSION_HIGH = 2.3250
ADMISSION_FIXED_FIRST_LAYER = (-0.0830936432, -0.166141704, 0.537090003, -0.078803651)
ADMISSION_FIXED_FIRST_BIAS = -0.1317488
ADMISSION_FIXED_OUTPUT_BIAS = -2.08984709


def record_admission(recorder, kind, first_seed, count, folder):
    """Runs the recorder over count seeds of one corpus kind and returns its rows as a float32 array."""
    path = os.path.join(folder, "%s-%d-%d.bin" % (kind, first_seed, count))
    subprocess.run([recorder, str(first_seed), str(count), kind, path], check=True, stdout=subprocess.DEVNULL)
    rows = np.fromfile(path, dtype="<f4")
    return rows.reshape(-1, ADMISSION_ROW)


class AdmissionNetwork(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.first = torch.nn.Linear(ADMISSION_INPUTS, 32)
        self.second = torch.nn.Linear(32, 16)
        self.output = torch.nn.Linear(16, 1)

    def forward(self, x):
        h1 = torch.relu(self.first(x))
        h2 = torch.relu(self.second(h1))
        return self.output(h2).squeeze(-1)

    @torch.no_grad()
    def keep_given_values(self):
        for parameter in self.parameters():
            parameter.clamp_(ADMISSION_LOW, ADMISSION_HIGH)
        # Input 0's weights into units 0 to 3 (torch keeps weights as [unit, input]).
        for unit, value in enumerate(ADMISSION_FIXED_FIRST_LAYER):
            self.first.weight[unit, 0] = value
        self.first.bias[0] = ADMISSION_FIXED_FIRST_BIAS
        self.output.bias[0] = ADMISSION_FIXED_OUTPUT_BIAS

    def table(self):
        """The 2,625 values in the C++ order: first layer input-major, its biases, second layer, its biases,
        output weights, output bias."""
        parts = [self.first.weight.detach().t().reshape(-1), self.first.bias.detach(),
                 self.second.weight.detach().t().reshape(-1), self.second.bias.detach(),
                 self.output.weight.detach().reshape(-1), self.output.bias.detach()]
        return torch.cat(parts).numpy().astype(np.float32)


def fit_admission(rows, seed, epochs):
    torch.manual_seed(seed)
    torch.use_deterministic_algorithms(True)
    torch.set_num_threads(1)
    x = torch.from_numpy(np.nan_to_num(rows[:, :ADMISSION_INPUTS]).astype(np.float32))
    y = torch.from_numpy(rows[:, ADMISSION_INPUTS].astype(np.float32))
    positives = float(y.sum())
    # New notes are a few per cent of the hops: weigh them up so that both kinds count alike.
    weight = torch.tensor(max(1.0, (len(y) - positives) / max(positives, 1.0)))
    loss_of = torch.nn.BCEWithLogitsLoss(pos_weight=weight)

    network = AdmissionNetwork()
    network.keep_given_values()
    optimiser = torch.optim.Adam(network.parameters(), lr=2e-3)
    order = torch.Generator().manual_seed(seed)
    for _ in range(epochs):
        permutation = torch.randperm(len(y), generator=order)
        for start in range(0, len(y), 256):
            batch = permutation[start:start + 256]
            optimiser.zero_grad()
            loss = loss_of(network(x[batch]), y[batch])
            loss.backward()
            optimiser.step()
            network.keep_given_values()
    with torch.no_grad():
        admitted = torch.sigmoid(network(x)) >= 0.5
    truth = y > 0.5
    stats = {
        "rows": len(y),
        "new_notes": int(positives),
        "admitted_new": float((admitted & truth).sum()) / max(1.0, float(truth.sum())),
        "refused_other": float((~admitted & ~truth).sum()) / max(1.0, float((~truth).sum())),
    }
    return network.table(), stats


def write_table(path, values, header):
    lines = ["// " + line for line in header]
    lines += ["%.9ef," % value for value in values]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def admission(arguments):
    with tempfile.TemporaryDirectory() as folder:
        parts = [record_admission(arguments.recorder, "plucked", 1, arguments.plucked, folder)]
        if arguments.sampled > 0:
            parts.append(record_admission(arguments.recorder, "sampled", 1, arguments.sampled, folder))
        rows = np.concatenate(parts)
    table, stats = fit_admission(rows, arguments.seed, arguments.epochs)
    assert table.size == 2625
    header = [
        "Generated by tools/network_trainer/trainer.py admission (seed %d, %d epochs) from plucked seeds 1-%d and"
        % (arguments.seed, arguments.epochs, arguments.plucked),
        "sampled seeds 1-%d: %d hops, %d new notes; on them %.3f of new notes admitted, %.3f of other hops refused."
        % (arguments.sampled, stats["rows"], stats["new_notes"], stats["admitted_new"], stats["refused_other"]),
        "Regenerate with the command in trainer.py; do not edit by hand.",
    ]
    write_table(arguments.out, table, header)
    print("\n".join(header[:2]))


def selftest(arguments):
    """Two fits of the same examples and seed give the same table, within the range and with the given values."""
    with tempfile.TemporaryDirectory() as folder:
        rows = record_admission(arguments.recorder, "plucked", 1, 2, folder)
    first, _ = fit_admission(rows, 11, 2)
    second, _ = fit_admission(rows, 11, 2)
    problems = []
    if not np.array_equal(first, second):
        problems.append("two fits differ")
    if first.min() < np.float32(ADMISSION_LOW) or first.max() > np.float32(ADMISSION_HIGH):
        problems.append("a value leaves the range")
    given = np.array(ADMISSION_FIXED_FIRST_LAYER + (ADMISSION_FIXED_FIRST_BIAS, ADMISSION_FIXED_OUTPUT_BIAS), np.float32)
    if not np.array_equal(first[[0, 1, 2, 3, 2048, 2624]], given):
        problems.append("the given values moved")
    print("; ".join(problems) if problems else "repeatable")
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="network", required=True)
    fit = commands.add_parser("admission", help="fit the learned admission score")
    fit.add_argument("--recorder", required=True, help="the built admission-features program")
    fit.add_argument("--out", required=True, help="the .inc weight table to write")
    fit.add_argument("--plucked", type=int, default=48, help="plucked-string performances (seeds from 1)")
    fit.add_argument("--sampled", type=int, default=16, help="sound-font performances (seeds from 1)")
    fit.add_argument("--seed", type=int, default=7)
    fit.add_argument("--epochs", type=int, default=40)
    check = commands.add_parser("selftest", help="check that a fit is repeatable and keeps the given values")
    check.add_argument("--recorder", required=True)
    arguments = parser.parse_args()
    if arguments.network == "admission":
        admission(arguments)
        return 0
    return selftest(arguments)


if __name__ == "__main__":
    sys.exit(main())
