#!/usr/bin/env bash
# Trains the learned scorer's networks on generated guitar and measures them:
#   scripts/train-scorer.sh [--quick] [--jobs N] [--install]
# Installs what it needs (Debian's python3-torch, python3-numpy, fluidsynth, timgm6mb-soundfont), builds
# scorer-features and track-offline, dumps the candidate records of seeded corpus performances through the core
# tracker, trains fast, presence and finePitch (tools/network_trainer/trainer.py scorer), checks the C++ evaluation
# of the exported blob against the trainer's logits on held-out rows, and scores the core tracker on held-out
# performances (other seeds) with the compiled-in weights and with the new ones. --install copies the blob, its
# manifest and its check records into tracker_engine/scorer/weights/. --quick uses a small corpus (a 2-core machine).
# Everything else stays in the build folder ($QUORVANE_BUILD_DIR, default build/), under scorer-training/.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"
quick=0
install=0
jobs=3
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quick) quick=1 ;;
        --install) install=1 ;;
        --jobs) jobs="$2"; shift ;;
        *) echo "usage: scripts/train-scorer.sh [--quick] [--jobs N] [--install]" >&2; exit 2 ;;
    esac
    shift
done

missing=()
for package in python3-torch python3-numpy fluidsynth timgm6mb-soundfont cmake ninja-build; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs" --target scorer_features track_offline

# Seeds: training from 100000, held out for early stopping and the logit check from 200000, scored from 300000;
# all apart from the tests' fixtures.
seconds=12
fraction=0.06
if [[ $quick -eq 1 ]]; then
    train=24 valid=6 scored=8 epochs=12
else
    train=120 valid=20 scored=24 epochs=25
fi
features="$build/tools/network_trainer/scorer-features"
track="$build/tools/track_offline/track-offline"
work="$build/scorer-training"
rm -rf "$work"
mkdir -p "$work/scored"

"$features" render 300000 "$scored" "$seconds" "$work/scored" >/dev/null

/usr/bin/python3 "$root/tools/network_trainer/scorer_weights.py" placeholder "$work/placeholder.f32" "$work/placeholder.json"
/usr/bin/python3 "$root/tools/network_trainer/trainer.py" scorer --features "$features" \
    --train-seeds 100000 "$train" --valid-seeds 200000 "$valid" --seconds "$seconds" --hop-fraction "$fraction" \
    --jobs "$jobs" --base "$work/placeholder.f32" --blob "$work/scorer_weights.f32" --manifest "$work/scorer_weights.json" \
    --check "$work/held_out_check.f32" --check-sample "$work/scorer_weights_check.f32" --epochs "$epochs"

echo "C++ evaluation against the trainer's logits on held-out rows:"
"$features" check "$work/scorer_weights.f32" "$work/held_out_check.f32"

# The core tracker (guided, stock configuration) on the scored performances, with the compiled-in weights and with
# the new ones; notes pooled over the performances.
score() {
    local label=$1 window=$2
    shift 2
    for wav in "$work"/scored/*.wav; do
        "$track" "$wav" --truth "${wav%.wav}.tsv" --tracker core --onset-window "$window" \
            --json "$work/scored/$(basename "$wav" .wav).$label-$window.json" "$@" >/dev/null
    done
    /usr/bin/python3 - "$label, $window ms" "$work"/scored/*."$label-$window".json <<'POOL'
import json, statistics, sys
runs = [json.load(open(path)) for path in sys.argv[2:]]
matched, truth, heard, octave = (sum(run[key] for run in runs)
                                 for key in ("matched", "truth_notes", "heard_notes", "octave_errors"))
latencies = sorted(latency for run in runs for latency in run["latencies_ms"])
precision = matched / heard if heard else 1.0
recall = matched / truth if truth else 1.0
f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
timing = ("latency median %.1f, p90 %.1f ms" % (statistics.median(latencies), latencies[int(0.9 * len(latencies))])
          if latencies else "no latency")
print("%s: F1 %.3f, precision %.3f, recall %.3f (%d of %d notes, %d heard, %d octave errors), %s"
      % (sys.argv[1], f1, precision, recall, matched, truth, heard, octave, timing))
POOL
}
echo "Core tracker on $scored held-out performances (seeds 300000-$((300000 + scored - 1))):"
for window in 50 100; do
    score compiled "$window"
    score trained "$window" --scorer-weights "$work/scorer_weights.f32"
done

if [[ $install -eq 1 ]]; then
    cp "$work/scorer_weights.f32" "$work/scorer_weights.json" "$work/scorer_weights_check.f32" "$root/tracker_engine/scorer/weights/"
    echo "installed into tracker_engine/scorer/weights/"
fi
