#!/usr/bin/env bash
# Trains the learned scorer's networks on generated guitar and measures them:
#   scripts/train-scorer.sh [--quick] [--jobs N] [--young-weight W] [--harmonic-weight W [--lone-harmonics]]
#                           [--install | --verify]
# Installs what it needs (Debian's python3-torch, python3-numpy, the reference BLAS and LAPACK, fluidsynth,
# timgm6mb-soundfont), builds scorer-features and track-offline, and trains in two rounds
# (tools/network_trainer/trainer.py scorer): fast, presence and finePitch on the candidate records of seeded corpus
# performances dumped through the core tracker, then confirm, attack and repeat on the rows the scorer builds with those
# in place. It checks the C++ evaluation of the exported blob against the trainer's logits on held-out rows, and scores
# the core tracker on held-out performances (other seeds, and the sound font's programs that never train) with the
# compiled-in weights, after round one, and after both rounds. --install copies the blob, its manifest and its check
# records into tracker_engine/scorer/weights/. --verify trains as the installed blob was trained, scores nothing, and
# exits with 1 unless the blob, its manifest and check records are the installed ones byte for byte and the calibrated
# attack and repeat floors are the acting ones. --young-weight, --harmonic-weight and --lone-harmonics go to round one
# (trainer.py scorer; 1, 1 and off for the installed blob). --quick uses a small corpus (a 2-core machine). Everything else stays in
# the build folder ($QUORVANE_BUILD_DIR, default build/), under scorer-training/ (or $QUORVANE_TRAINING_DIR).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"
quick=0
install=0
verify=0
jobs=3
young=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --quick) quick=1 ;;
        --install) install=1 ;;
        --verify) verify=1 ;;
        --jobs) jobs="$2"; shift ;;
        --young-weight) young+=(--young-weight "$2"); shift ;;
        --harmonic-weight) young+=(--harmonic-weight "$2"); shift ;;
        --lone-harmonics) young+=(--lone-harmonics) ;;
        *) echo "usage: scripts/train-scorer.sh [--quick] [--jobs N] [--young-weight W] [--harmonic-weight W" \
                "[--lone-harmonics]] [--install | --verify]" >&2; exit 2 ;;
    esac
    shift
done
if [[ $verify -eq 1 && ($install -eq 1 || $quick -eq 1 || ${#young[@]} -gt 0) ]]; then
    echo "train-scorer.sh: --verify trains as the installed blob was trained and installs nothing" >&2
    exit 2
fi

missing=()
for package in python3-torch python3-numpy libblas3 liblapack3 fluidsynth timgm6mb-soundfont cmake ninja-build; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Torch's and numpy's sums follow the BLAS they load: the reference one, whatever libblas.so.3 another package has made
# the system's choice (ATLAS, OpenBLAS), so that the blob does not depend on what else is installed.
LD_LIBRARY_PATH="$(/usr/bin/python3 "$root/tools/network_trainer/reference_blas.py")${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH

[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs" --target scorer_features track_offline

# Seeds: training from 100000, held out for early stopping and the logit check from 200000, scored from 300000 and,
# for the held-out programs, from 400000; all apart from the tests' fixtures. Round two's rows are few a performance,
# so it dumps more performances.
seconds=12
fraction=0.06
if [[ $quick -eq 1 ]]; then
    train=24 valid=6 epochs=12 train2=96 valid2=16 epochs2=20 scored=8 programs=4
else
    train=120 valid=20 epochs=25 train2=480 valid2=80 epochs2=80 scored=24 programs=12
fi
features="$build/tools/network_trainer/scorer-features"
track="$build/tools/track_offline/track-offline"
trainer="$root/tools/network_trainer/trainer.py"
work="${QUORVANE_TRAINING_DIR:-$build/scorer-training}"
rm -rf "$work"
mkdir -p "$work/scored" "$work/programs"

if [[ $verify -eq 0 ]]; then
    "$features" render 300000 "$scored" "$seconds" "$work/scored" >/dev/null
    "$features" render 400000 "$programs" "$seconds" "$work/programs" held-out >/dev/null
fi

/usr/bin/python3 "$root/tools/network_trainer/scorer_weights.py" placeholder "$work/placeholder.f32" "$work/placeholder.json"
/usr/bin/python3 "$trainer" scorer --features "$features" --networks fast presence finePitch \
    --train-seeds 100000 "$train" --valid-seeds 200000 "$valid" --seconds "$seconds" --hop-fraction "$fraction" \
    --jobs "$jobs" --base "$work/placeholder.f32" --blob "$work/round1.f32" --manifest "$work/round1.json" \
    --check "$work/round1_check.f32" --check-sample "$work/round1_sample.f32" --epochs "$epochs" \
    ${young[@]+"${young[@]}"}
/usr/bin/python3 "$trainer" scorer --features "$features" --networks confirm attack repeat \
    --train-seeds 100000 "$train2" --valid-seeds 200000 "$valid2" --seconds "$seconds" --patience 5 \
    --jobs "$jobs" --base "$work/round1.f32" --base-manifest "$work/round1.json" --blob "$work/scorer_weights.f32" \
    --manifest "$work/scorer_weights.json" --check "$work/round2_check.f32" --check-sample "$work/round2_sample.f32" \
    --epochs "$epochs2"
cat "$work/round1_check.f32" "$work/round2_check.f32" > "$work/held_out_check.f32"
cat "$work/round1_sample.f32" "$work/round2_sample.f32" > "$work/scorer_weights_check.f32"

echo "C++ evaluation against the trainer's logits on held-out rows:"
"$features" check "$work/scorer_weights.f32" "$work/held_out_check.f32"

# The attack and repeat floors belong to the weights: installed weights need them calibrated again (the re-attack
# watch and scorer_weights.SCORER_FLOORS take the floors this prints).
echo "Attack and repeat floors on the held-out rows:"
floors=0
/usr/bin/python3 "$root/tools/network_trainer/scorer_floors.py" "$features" "$work/scorer_weights.f32" 200000 "$valid2" \
    --seconds "$seconds" --jobs "$jobs" --check 2>/dev/null || floors=$?

if [[ $verify -eq 1 ]]; then
    differ=()
    for file in scorer_weights.f32 scorer_weights.json scorer_weights_check.f32; do
        cmp -s "$work/$file" "$root/tracker_engine/scorer/weights/$file" || differ+=("$file")
    done
    [[ $floors -eq 0 ]] || differ+=("the calibrated floors")
    if [[ ${#differ[@]} -gt 0 ]]; then
        echo "the training in the tree does not give the installed weights: ${differ[*]} differ"
        exit 1
    fi
    echo "the training in the tree gives the installed blob, manifest, check records and floors byte for byte"
    exit 0
fi

# The core tracker (guided, stock configuration) on a folder of performances with one set of weights, jobs
# recordings at a time; each recording is heard once and its notes scored at both onset windows. Notes pooled over
# the performances.
export track
hear() {
    local wav=$1 label=$2
    shift 2
    "$track" "$wav" --truth "${wav%.wav}.tsv" --tracker core --heard-out "${wav%.wav}.$label.tsv" "$@" >/dev/null &&
    for window in 50 100; do
        "$track" "$wav" --truth "${wav%.wav}.tsv" --notes "${wav%.wav}.$label.tsv" --onset-window "$window" \
            --json "${wav%.wav}.$label-$window.json" >/dev/null || return 1
    done
}
export -f hear
score() {
    local folder=$1 label=$2
    shift 2
    printf '%s\0' "$folder"/*.wav | xargs -0 -P "$jobs" -I{} bash -c 'hear "$@"' _ {} "$label" "$@"
    for window in 50 100; do
        /usr/bin/python3 - "$label, $window ms" "$folder"/*."$label-$window".json <<'POOL'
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
    done
}
for set in scored programs; do
    if [[ $set == scored ]]; then
        echo "Core tracker on $scored held-out performances (seeds 300000-$((300000 + scored - 1))):"
    else
        echo "Core tracker on $programs performances of the held-out programs (from seed 400000):"
    fi
    score "$work/$set" compiled
    score "$work/$set" round1 --scorer-weights "$work/round1.f32"
    score "$work/$set" trained --scorer-weights "$work/scorer_weights.f32"
done

if [[ $install -eq 1 ]]; then
    cp "$work/scorer_weights.f32" "$work/scorer_weights.json" "$work/scorer_weights_check.f32" "$root/tracker_engine/scorer/weights/"
    echo "installed into tracker_engine/scorer/weights/"
fi
