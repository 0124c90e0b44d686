#!/usr/bin/env bash
# Measures the "Bow Section" against an earlier revision of the model, side by side in one run: builds that revision's
# section beside this tree (build-base/, with this tree's bench/bow sources and render comparison, so both sides run
# the same benchmark and the same notes), then times one 128-frame block of both, alternating, on one pinned core (the
# median and 99th percentile of each run's processor time per block; the figures given are the median run's), and
# compares their renders note by note: pitch within 1 cent and partial levels within 0.5 dB, or the difference shown.
# Usage: scripts/bench-instruments.sh REVISION [--core N] [--runs N] [--rate 44100|48000] [--no-build]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"
base="$root/build-base"

usage="usage: scripts/bench-instruments.sh REVISION [--core N] [--runs N] [--rate R] [--no-build]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
revision="$1"
shift
core=$(($(nproc) - 1))
runs=5
rate=48000
run_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --core) core="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --rate) rate="$2"; shift 2 ;;
        --no-build) run_build=0; shift ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done

if [ "$run_build" = 1 ]; then
    targets=(quorvane_bow_module_bench quorvane_bow_render_comparison)
    rm -rf "$base/src"
    mkdir -p "$base/src"
    git -C "$root" archive "$revision" | tar -x -C "$base/src"
    rm -rf "$base/src/bench/bow"
    cp -r "$root/bench/bow" "$base/src/bench/bow"
    mkdir -p "$base/src/bench/support"
    cp "$root/bench/support/NodeRenderComparison.h" "$base/src/bench/support/"
    cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$base/build" -j "${QUORVANE_JOBS:-3}" --target "${targets[@]}" >/dev/null
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "${QUORVANE_JOBS:-3}" --target "${targets[@]}" >/dev/null
fi

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), core $core"
echo "revision $revision against $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo ' (with changes)')"

results="$base/results"
rm -rf "$results"
mkdir -p "$results/old" "$results/new"
for run in $(seq "$runs"); do
    for side in old new; do
        program="$build/bench/bow/quorvane_bow_module_bench"
        [ "$side" = old ] && program="$base/build/bench/bow/quorvane_bow_module_bench"
        taskset -c "$core" "$program" --benchmark_filter="BowProcess/[0-9]/$rate\$" --benchmark_min_time=1 \
            --benchmark_format=json >"$results/$side/$run.json" 2>/dev/null
    done
done

python3 - "$results" "$runs" <<'EOF'
import json, statistics, sys
folder, runs = sys.argv[1], int(sys.argv[2])
def load(side):
    cases = {}
    for run in range(1, runs + 1):
        for b in json.load(open(f"{folder}/{side}/{run}.json"))["benchmarks"]:
            cases.setdefault(b["label"], []).append((b["median_cpu_ns"], b["p99_cpu_ns"], b["allocations_per_hop"]))
    return cases
old, new = load("old"), load("new")
print(f"{'case (128 frames, ms of processor time)':42} {'old p50':>8} {'old p99':>8} {'new p50':>8} {'new p99':>8} {'share':>6} {'alloc':>5}")
for label, measured in new.items():
    def middle(rows):
        rows = sorted(rows)
        return rows[len(rows) // 2]
    o, n = middle(old.get(label, [(0, 0, 0)])), middle(measured)
    print(f"{label:42} {o[0] / 1e6:8.3f} {o[1] / 1e6:8.3f} {n[0] / 1e6:8.3f} {n[1] / 1e6:8.3f} {n[0] / 2.6667e6:6.1%} {n[2]:5.0f}")
EOF

mkdir -p "$results/old-audio" "$results/new-audio"
"$base/build/bench/bow/quorvane_bow_render_comparison" render "$results/old-audio" &
"$build/bench/bow/quorvane_bow_render_comparison" render "$results/new-audio"
wait
"$build/bench/bow/quorvane_bow_render_comparison" compare "$results/old-audio" "$results/new-audio"
