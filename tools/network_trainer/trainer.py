#!/usr/bin/python3
"""The project's trainer for the networks whose weights are not given: it records examples from the project's own
generated guitar (through a recorder program built with the project), fits the network with a fixed seed on
Debian's python3-torch and numpy, and writes the weight table that the C++ code compiles in.

Networks:
  admission   the core tracker's learned admission score (64-32-16-1)
  scorer      the learned scorer's networks, in its weight blob (tracker_engine/scorer/weights), from the rows
              scorer-features dumps: fast (986-64-32-1), presence (986-32-16-1) and finePitch (684-64-32-1) from
              candidate records; then, dumped with those in place, confirm (505-32-16-1), attack (559-32-16-1) and
              repeat (132-48-24-1) from the inputs the scorer builds for them

Every command runs with Debian's reference BLAS and LAPACK first on the library path (reference_blas.py), whatever
libblas.so.3 the system's alternatives name, so that a fit does not depend on the other packages installed.

Regenerate the admission table (after building admission_features):
  LD_LIBRARY_PATH=$(tools/network_trainer/reference_blas.py) \
      /usr/bin/python3 tools/network_trainer/trainer.py admission \
      --recorder build/tools/network_trainer/admission-features \
      --out tracker_engine/core_tracker/AdmissionNetworkWeights.inc
Regenerate the scorer's blob: scripts/train-scorer.sh (it renders, dumps, trains, checks and measures). Check that the
installed blob is what the code in the tree trains (its manifest keeps each round's slice):
  LD_LIBRARY_PATH=$(tools/network_trainer/reference_blas.py) \
      /usr/bin/python3 tools/network_trainer/trainer.py scorer-slices \
      --features build/tools/network_trainer/scorer-features \
      --installed tracker_engine/scorer/weights/scorer_weights.f32 \
      --manifest tracker_engine/scorer/weights/scorer_weights.json
"""

import argparse
import concurrent.futures
import copy
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

# Torch's CPU kernels sum in the lanes of the instruction set they pick for the processor, and a fit's last bits follow
# it: every fit runs the AVX2 kernels, so that any machine with AVX2 or more trains the same blob.
os.environ.setdefault("ATEN_CPU_CAPABILITY", "avx2")
import torch  # noqa: E402

import reference_blas  # noqa: E402
import scorer_weights  # noqa: E402

reference_blas.require()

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


class DenseNetwork(torch.nn.Module):
    """Two rectified hidden layers and one logistic output, as the C++ code evaluates them; forward gives the logit."""

    def __init__(self, inputs, hidden1, hidden2):
        super().__init__()
        self.first = torch.nn.Linear(inputs, hidden1)
        self.second = torch.nn.Linear(hidden1, hidden2)
        self.output = torch.nn.Linear(hidden2, 1)

    def forward(self, x):
        h1 = torch.relu(self.first(x))
        h2 = torch.relu(self.second(h1))
        return self.output(h2).squeeze(-1)

    def table(self):
        """The values in the C++ order: first layer input-major, its biases, second layer, its biases, output
        weights, output bias."""
        parts = [self.first.weight.detach().t().reshape(-1), self.first.bias.detach(),
                 self.second.weight.detach().t().reshape(-1), self.second.bias.detach(),
                 self.output.weight.detach().reshape(-1), self.output.bias.detach()]
        return torch.cat(parts).numpy().astype(np.float32)


class AdmissionNetwork(DenseNetwork):
    def __init__(self):
        super().__init__(ADMISSION_INPUTS, 32, 16)

    @torch.no_grad()
    def keep_given_values(self):
        for parameter in self.parameters():
            parameter.clamp_(ADMISSION_LOW, ADMISSION_HIGH)
        # Input 0's weights into units 0 to 3 (torch keeps weights as [unit, input]).
        for unit, value in enumerate(ADMISSION_FIXED_FIRST_LAYER):
            self.first.weight[unit, 0] = value
        self.first.bias[0] = ADMISSION_FIXED_FIRST_BIAS
        self.output.bias[0] = ADMISSION_FIXED_OUTPUT_BIAS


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

# The rows scorer-features dumps: a network's inputs (zero past their count), then the target, the fine-pitch target
# (-1 for none), the pitch, the row's weight, its kind (the scorer's feature kind), the seconds since the youngest
# note at the pitch became audible, those since the youngest note with a harmonic or sub-harmonic at the pitch did, and
# those since the hop's second youngest note did (-1 for none).
SCORER_RECORD = 986
SCORER_ROW = SCORER_RECORD + 8
TARGET, FINE, WEIGHT, KIND, AGE, HARMONIC_AGE, SECOND_AGE = (SCORER_RECORD, SCORER_RECORD + 1, SCORER_RECORD + 3,
                                                             SCORER_RECORD + 4, SCORER_RECORD + 5, SCORER_RECORD + 6,
                                                             SCORER_RECORD + 7)
# The feature kinds each network learns from: candidate records, confirm, attack, and both kinds of repeat rows.
SCORER_KINDS = {"fast": (0,), "presence": (0,), "finePitch": (0,), "confirm": (2,), "attack": (3,), "repeat": (4, 5)}
# Round one learns from candidate records, which need no trained network; round two from the rows the scorer builds
# once round one's networks admit notes.
SCORER_ROUNDS = (("fast", "presence", "finePitch"), ("confirm", "attack", "repeat"))
SCORER_NETWORKS = SCORER_ROUNDS[0] + SCORER_ROUNDS[1]
# Output biases that are given; the others are trained.
SCORER_FIXED_OUTPUT_BIASES = {"fast": -1.9709136, "confirm": -2.0364289, "attack": -2.0201430, "repeat": -1.7810290}
# The networks that decide when a new note is heard, whose young positive rows may weigh more: a note's first 60 ms
# are about a tenth of its rows, so a fit at their share learns to wait until the note has settled.
SCORER_YOUNG_NETWORKS = ("fast", "presence")
SCORER_THREADS = 3
# The slice of each round's training seeds (from the first: plucked performances at 44.1 and 48 kHz, one played at a
# high rate and brought down, and a sampled one) whose rows and a short fit on them the manifest keeps, so that a test
# can dump and fit them again and show that the installed blob comes from the code in the tree.
SLICE_SEEDS = 4
SLICE_EPOCHS = 2
SCORER_BATCH = 512
# A logit whose score keeps enough float precision to recover it to 1e-4 from the C++ score.
CHECK_LOGIT_LIMIT = 6.5


def block_index(name):
    return [block[0] for block in scorer_weights.BLOCKS].index(name)


def dump_rows(features, first, count, seconds, fraction, jobs, blob):
    """The rows of count corpus seeds from first, dumped with the networks of blob by up to jobs scorer-features runs
    side by side; they reach the trainer through pipes, in seed order, and never the disk."""
    share = -(-count // jobs)
    runs = [subprocess.Popen([features, "dump", str(start), str(min(share, first + count - start)), str(seconds), "-",
                              str(fraction), blob], stdout=subprocess.PIPE)
            for start in range(first, first + count, share)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
        data = list(pool.map(lambda run: run.stdout.read(), runs))
    for run in runs:
        if run.wait() != 0:
            raise RuntimeError("%s failed" % " ".join(run.args))
    return np.concatenate([np.frombuffer(part, dtype="<f4").reshape(-1, SCORER_ROW) for part in data])


def scorer_examples(name, rows, weight_power=1.0, young=(1.0, 0.0, 1.0, False)):
    """Inputs, targets and weights of one network's examples; a row's weight (1 over the chance that the dump kept
    it) is raised to weight_power, and for the networks that hear new notes, that of a positive row whose note became
    audible less than young[1] seconds ago is multiplied by young[0], and that of a negative row at a harmonic or
    sub-harmonic of such a note by young[2]; with young[3], only where that note sounds alone (the hop's second
    youngest note is older)."""
    inputs = scorer_weights.BLOCKS[block_index(name)][1]
    rows = rows[np.isin(rows[:, KIND], SCORER_KINDS[name])]
    if name == "finePitch":
        chosen = rows[:, FINE] >= 0.0
        x = rows[chosen, :inputs]
        y = rows[chosen, FINE]
        w = np.ones(len(y), dtype=np.float32)
    else:
        x = rows[:, :inputs]
        y = rows[:, TARGET]
        w = rows[:, WEIGHT] ** np.float32(weight_power)
        if name in SCORER_YOUNG_NETWORKS:
            seconds = young[1]
            if young[0] != 1.0:
                is_young = (y == 1.0) & (rows[:, AGE] >= 0.0) & (rows[:, AGE] < seconds)
                w = np.where(is_young, w * np.float32(young[0]), w)
            if young[2] != 1.0:
                is_harmonic = (y == 0.0) & (rows[:, HARMONIC_AGE] >= 0.0) & (rows[:, HARMONIC_AGE] < seconds)
                if young[3]:
                    is_harmonic &= (rows[:, SECOND_AGE] < 0.0) | (rows[:, SECOND_AGE] >= seconds)
                w = np.where(is_harmonic, w * np.float32(young[2]), w)
    if len(y) == 0:
        raise RuntimeError("the dump holds no rows for %s" % name)
    return (torch.from_numpy(np.ascontiguousarray(x, dtype=np.float32)), torch.from_numpy(np.ascontiguousarray(y)),
            torch.from_numpy(np.ascontiguousarray(w)))


def logits_of(network, x):
    with torch.no_grad():
        return torch.cat([network(x[start:start + 8192]) for start in range(0, len(x), 8192)])


def weighted_loss(logits, y, w):
    losses = torch.nn.functional.binary_cross_entropy_with_logits(logits, y, reduction="none")
    return float((losses * w).sum() / w.sum())


def fit_scorer_network(name, train, valid, seed, epochs, patience, report):
    """BCE with Adam on the training rows, keeping the epoch with the lowest held-out loss; the given output bias
    stays as it is."""
    torch.manual_seed(seed)
    torch.use_deterministic_algorithms(True)
    torch.set_num_threads(SCORER_THREADS)
    _, inputs, hidden1, hidden2, _ = scorer_weights.BLOCKS[block_index(name)]
    network = DenseNetwork(inputs, hidden1, hidden2)
    if name in SCORER_FIXED_OUTPUT_BIASES:
        with torch.no_grad():
            network.output.bias.fill_(SCORER_FIXED_OUTPUT_BIASES[name])
        network.output.bias.requires_grad_(False)
    optimiser = torch.optim.Adam([p for p in network.parameters() if p.requires_grad], lr=1e-3)
    x, y, w = train
    order = torch.Generator().manual_seed(seed)
    best_loss, best_state, stale = float("inf"), copy.deepcopy(network.state_dict()), 0
    for epoch in range(epochs):
        permutation = torch.randperm(len(y), generator=order)
        for start in range(0, len(y), SCORER_BATCH):
            batch = permutation[start:start + SCORER_BATCH]
            optimiser.zero_grad()
            losses = torch.nn.functional.binary_cross_entropy_with_logits(network(x[batch]), y[batch], reduction="none")
            loss = (losses * w[batch]).sum() / w[batch].sum()
            loss.backward()
            optimiser.step()
        loss = weighted_loss(logits_of(network, valid[0]), valid[1], valid[2])
        report("%s epoch %d: held-out loss %.5f" % (name, epoch + 1, loss))
        if loss < best_loss:
            best_loss, best_state, stale = loss, copy.deepcopy(network.state_dict()), 0
        else:
            stale += 1
            if stale >= patience:
                break
    network.load_state_dict(best_state)
    return network, best_loss


def held_out_figures(name, network, valid):
    """What the network does on the held-out rows at the score the scorer acts on, or its pitch error."""
    x, y, w = valid
    logits = logits_of(network, x)
    if name == "finePitch":
        inside = (y > 0.0) & (y < 1.0)
        error = (torch.sigmoid(logits[inside]) - y[inside]).abs() * 100.0
        return {"rows": len(y), "median_cents": round(float(error.median()), 2),
                "p90_cents": round(float(torch.quantile(error, 0.9)), 2)}
    # The floor goes on record beside the figures: floors are calibrated again once the weights exist, and a later
    # run's figures at the new floors would otherwise read as other weights.
    floor = scorer_weights.SCORER_FLOORS[name]
    admitted = torch.sigmoid(logits) > floor
    sounding = y > 0.5
    return {"rows": len(y), "positive_rows": int(sounding.sum()), "floor": floor,
            "positives_above": round(float((admitted & sounding).sum()) / max(1, int(sounding.sum())), 4),
            "negatives_above_weighted": round(float((w * (admitted & ~sounding)).sum() / max(float(w[~sounding].sum()), 1.0)),
                                              5)}


def check_records(name, network, valid, limit, seed):
    """Up to limit held-out rows whose logit lies within CHECK_LOGIT_LIMIT, as check records for scorer-features."""
    x = valid[0]
    logits = logits_of(network, x)
    usable = torch.nonzero(logits.abs() <= CHECK_LOGIT_LIMIT).squeeze(-1)
    usable = usable[torch.randperm(len(usable), generator=torch.Generator().manual_seed(seed))][:limit]
    records = np.zeros((len(usable), 2 + SCORER_RECORD), dtype="<f4")
    records[:, 0] = block_index(name)
    records[:, 1] = logits[usable].numpy()
    records[:, 2:2 + x.shape[1]] = x[usable].numpy()
    return records


def slice_record(features, base, first, seconds, fraction, names, seed, young):
    """The SHA-256 of the rows of the slice dumped with base's networks, and of the named networks' blocks after a short
    fit on those rows."""
    rows = dump_rows(features, first, SLICE_SEEDS, seconds, fraction, 2, base)
    fitted = hashlib.sha256()
    for name in names:
        examples = scorer_examples(name, rows, young=young)
        network, _ = fit_scorer_network(name, examples, examples, seed, SLICE_EPOCHS, SLICE_EPOCHS, lambda line: None)
        fitted.update(network.table().astype("<f4").tobytes())
    return {"seeds": [first, SLICE_SEEDS], "rows": len(rows), "rows_sha256": hashlib.sha256(rows.tobytes()).hexdigest(),
            "fit_epochs": SLICE_EPOCHS, "fit_sha256": fitted.hexdigest()}


def young_settings(arguments):
    return (arguments.young_weight, arguments.young_seconds, arguments.harmonic_weight, arguments.lone_harmonics)


def scorer(arguments, record_slice=True):
    """Fits the chosen networks of one round on rows dumped with the base blob's networks: round one's from candidate
    records, round two's from the rows the scorer builds once round one's networks are in the base."""
    report = lambda line: print(line, flush=True)
    number = next((n for n, names in enumerate(SCORER_ROUNDS) if set(arguments.networks) <= set(names)), None)
    if number is None:
        raise ValueError("the networks of one round at a time: %s" % " or ".join(" ".join(r) for r in SCORER_ROUNDS))
    # Round two learns from no candidate record.
    fraction = arguments.hop_fraction if number == 0 else 0.0
    dump = lambda seeds: dump_rows(arguments.features, seeds[0], seeds[1], arguments.seconds, fraction, arguments.jobs,
                                   arguments.base)
    train_rows = dump(arguments.train_seeds)
    valid_rows = dump(arguments.valid_seeds)
    report("%d training rows, %d held-out rows" % (len(train_rows), len(valid_rows)))
    blocks_bytes = scorer_weights.read_blocks(arguments.base)
    figures = {}
    checks, samples = [], []
    for name in SCORER_ROUNDS[number]:
        if name not in arguments.networks:
            continue
        young = young_settings(arguments)
        train = scorer_examples(name, train_rows, arguments.weight_power, young)
        valid = scorer_examples(name, valid_rows, arguments.weight_power, young)
        network, loss = fit_scorer_network(name, train, valid, arguments.seed, arguments.epochs, arguments.patience,
                                           report)
        blocks_bytes[block_index(name)] = network.table().astype("<f4").tobytes()
        figures[name] = dict(held_out_figures(name, network, valid), held_out_loss=round(loss, 5))
        report("%s: %s" % (name, json.dumps(figures[name])))
        checks.append(check_records(name, network, valid, 1000, arguments.seed))
        samples.append(check_records(name, network, valid, arguments.check_sample_rows, arguments.seed + 1))
    # The base's own training, when its manifest is given, stays on record beside this round's.
    given = None
    if arguments.base_manifest:
        with open(arguments.base_manifest, encoding="utf-8") as manifest:
            given = json.load(manifest).get("training")
    # An older manifest's single record becomes the first round's.
    training = {"rounds": []} if given is None else given if "rounds" in given else {"rounds": [given]}
    training["rounds"].append({
        "round": number + 1, "networks": list(figures), "seed": arguments.seed, "threads": SCORER_THREADS,
        "corpus": {"training_seeds": arguments.train_seeds, "held_out_seeds": arguments.valid_seeds,
                   "seconds": arguments.seconds, "hop_fraction": fraction},
        "epochs": arguments.epochs, "patience": arguments.patience, "weight_power": arguments.weight_power,
        "young_weight": arguments.young_weight, "young_seconds": arguments.young_seconds,
        "harmonic_weight": arguments.harmonic_weight, "lone_harmonics": arguments.lone_harmonics,
        "training_rows": len(train_rows), "held_out_rows": len(valid_rows), "held_out": figures})
    if record_slice:
        training["rounds"][-1]["slice"] = slice_record(arguments.features, arguments.base, arguments.train_seeds[0],
                                                       arguments.seconds, fraction, list(figures), arguments.seed,
                                                       young_settings(arguments))
    scorer_weights.write(arguments.blob, arguments.manifest, blocks_bytes, "tools/network_trainer/trainer.py scorer",
                         training)
    np.concatenate(checks).tofile(arguments.check)
    np.concatenate(samples).tofile(arguments.check_sample)
    return 0


def scorer_selftest(arguments):
    """Trains each round's networks briefly twice on two short dumped performances, round one from the placeholder
    and round two from the installed blob: the two blobs of a round agree byte for byte, keep the given output biases
    and the other round's blocks, and the C++ evaluation of the blob gives the trainer's logits."""
    problems = []
    with tempfile.TemporaryDirectory() as folder:
        path = lambda name: os.path.join(folder, name)
        scorer_weights.placeholder(path("placeholder.f32"), path("placeholder.json"))
        for number, (base, names) in enumerate(zip((path("placeholder.f32"), arguments.installed), SCORER_ROUNDS)):
            blobs = []
            for run in range(2):
                name_of = lambda kind: path("%s%d-%d.f32" % (kind, number, run))
                options = argparse.Namespace(features=arguments.features, train_seeds=[100000, 1],
                                             valid_seeds=[200000, 1], seconds=6.0, hop_fraction=0.2, jobs=1,
                                             base=base, blob=name_of("blob"), manifest=name_of("manifest"),
                                             check=name_of("check"), check_sample=name_of("sample"),
                                             check_sample_rows=16, networks=list(names), weight_power=1.0,
                                             young_weight=10.0, young_seconds=0.06, harmonic_weight=3.0,
                                             lone_harmonics=True, seed=11,
                                             epochs=1, patience=1, base_manifest=None)
                with open(os.devnull, "w") as quiet:
                    saved, sys.stdout = sys.stdout, quiet
                    try:
                        scorer(options, record_slice=False)
                    finally:
                        sys.stdout = saved
                with open(options.blob, "rb") as blob:
                    blobs.append(blob.read())
            if blobs[0] != blobs[1]:
                problems.append("two fits of round %d differ" % (number + 1))
            blocks = scorer_weights.read_blocks(path("blob%d-0.f32" % number))
            given = scorer_weights.read_blocks(base)
            for name, bias in SCORER_FIXED_OUTPUT_BIASES.items():
                if np.frombuffer(blocks[block_index(name)], dtype="<f4")[-1] != np.float32(bias):
                    problems.append("the output bias of %s moved" % name)
            for name in SCORER_NETWORKS:
                if name not in names and blocks[block_index(name)] != given[block_index(name)]:
                    problems.append("the untrained block %s changed" % name)
            checked = subprocess.run([arguments.features, "check", path("blob%d-0.f32" % number),
                                      path("check%d-0.f32" % number)], stdout=subprocess.PIPE, text=True)
            if checked.returncode != 0:
                problems.append("the C++ evaluation differs: " + checked.stdout.replace("\n", "; "))
    print("; ".join(problems) if problems else "exported and repeatable")
    return 1 if problems else 0


def scorer_slices(arguments):
    """Dumps and fits each round's slice again as its manifest describes it, with the base that round trained on (the
    installed blob's blocks of the rounds before it, the placeholder's of the others): the rows and the fit must be
    those the training recorded."""
    with open(arguments.manifest, encoding="utf-8") as manifest:
        rounds = json.load(manifest).get("training", {}).get("rounds", [])
    installed = scorer_weights.read_blocks(arguments.installed)
    problems = [] if rounds else ["the manifest records no training round"]
    with tempfile.TemporaryDirectory() as folder:
        base = os.path.join(folder, "base.f32")
        scorer_weights.placeholder(base, os.path.join(folder, "base.json"))
        blocks = scorer_weights.read_blocks(base)
        for record in rounds:
            number = record["round"]
            recorded = record.get("slice")
            if recorded is None:
                problems.append("round %d records no slice" % number)
                continue
            earlier = [name for names in SCORER_ROUNDS[:number - 1] for name in names]
            round_base = [installed[i] if block[0] in earlier else blocks[i]
                          for i, block in enumerate(scorer_weights.BLOCKS)]
            scorer_weights.write(base, os.path.join(folder, "base.json"), round_base, "the base of round %d" % number)
            corpus = record["corpus"]
            again = slice_record(arguments.features, base, recorded["seeds"][0], corpus["seconds"],
                                 corpus["hop_fraction"], record["networks"], record["seed"],
                                 (record.get("young_weight", 1.0), record.get("young_seconds", 0.0),
                                  record.get("harmonic_weight", 1.0), record.get("lone_harmonics", False)))
            if again["rows_sha256"] != recorded["rows_sha256"]:
                problems.append("round %d: the slice's rows differ (%d rows, %d recorded): the core tracker or the "
                                "corpus has changed since the blob was trained"
                                % (number, again["rows"], recorded["rows"]))
            elif again["fit_sha256"] != recorded["fit_sha256"]:
                problems.append("round %d: a fit on the slice's rows differs: the trainer or torch has changed "
                                "since the blob was trained" % number)
    print("; ".join(problems) if problems else "the installed blob's slices reproduce")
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
    learned = commands.add_parser("scorer", help="fit the learned scorer's networks on dumped candidate records")
    learned.add_argument("--features", required=True, help="the built scorer-features program")
    learned.add_argument("--train-seeds", nargs=2, type=int, required=True, metavar=("FIRST", "COUNT"))
    learned.add_argument("--valid-seeds", nargs=2, type=int, required=True, metavar=("FIRST", "COUNT"),
                         help="held out for early stopping and the check records; apart from the training seeds")
    learned.add_argument("--seconds", type=float, default=12.0, help="length of a corpus performance")
    learned.add_argument("--hop-fraction", type=float, default=0.06, help="share of the hops whose candidate records round one dumps")
    learned.add_argument("--jobs", type=int, default=3, help="dumps side by side")
    learned.add_argument("--base", required=True,
                         help="the blob whose other blocks are kept, and whose networks run while dumping")
    learned.add_argument("--blob", required=True)
    learned.add_argument("--manifest", required=True)
    learned.add_argument("--check", required=True, help="held-out check records for scorer-features check")
    learned.add_argument("--check-sample", required=True, help="a few of them, to keep beside the blob")
    learned.add_argument("--check-sample-rows", type=int, default=16)
    learned.add_argument("--networks", nargs="+", default=list(SCORER_ROUNDS[0]), choices=SCORER_NETWORKS,
                         help="networks of one round (default: round one's)")
    learned.add_argument("--weight-power", type=float, default=1.0,
                         help="below 1 weighs the sampled silent pitches less than their share of the hops")
    learned.add_argument("--young-weight", type=float, default=1.0,
                         help="weight of fast's and presence's positive rows of a note younger than --young-seconds")
    learned.add_argument("--young-seconds", type=float, default=0.06)
    learned.add_argument("--harmonic-weight", type=float, default=1.0,
                         help="weight of their negative rows at a harmonic or sub-harmonic of such a young note")
    learned.add_argument("--lone-harmonics", action="store_true",
                         help="weigh only those of a young note that sounds alone (no other note younger)")
    learned.add_argument("--seed", type=int, default=7)
    learned.add_argument("--epochs", type=int, default=30)
    learned.add_argument("--patience", type=int, default=3)
    learned.add_argument("--base-manifest", help="the base blob's manifest, whose training record is carried over")
    learned_check = commands.add_parser("scorer-selftest",
                                        help="check that a scorer fit is repeatable and exported as the C++ code reads it")
    learned_check.add_argument("--features", required=True, help="the built scorer-features program")
    learned_check.add_argument("--installed", required=True,
                               help="a blob with trained round-one networks, to dump round two's rows with")
    slices = commands.add_parser("scorer-slices", help="check that the installed blob's training slices dump and fit "
                                                       "as its manifest records")
    slices.add_argument("--features", required=True, help="the built scorer-features program")
    slices.add_argument("--installed", required=True, help="the installed blob")
    slices.add_argument("--manifest", required=True, help="its manifest")
    arguments = parser.parse_args()
    if arguments.network == "scorer-slices":
        return scorer_slices(arguments)
    if arguments.network == "scorer-selftest":
        return scorer_selftest(arguments)
    if arguments.network == "admission":
        admission(arguments)
        return 0
    if arguments.network == "scorer":
        return scorer(arguments)
    return selftest(arguments)


if __name__ == "__main__":
    sys.exit(main())
