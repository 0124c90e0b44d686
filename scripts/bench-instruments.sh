#!/usr/bin/env bash
# Measures an instrument family against an earlier revision of its voices, side by side in one run: the "Bow Section"
# (bow, the default) or the "Brass", "Reed" and "Sax" nodes (winds). Builds that revision's nodes beside this tree
# (build-base-FAMILY/, with this tree's benchmark and render comparison sources, so both sides run the same benchmarks
# and the same notes), then times one 128-frame block of both, alternating, on one pinned core (the median and 99th
# percentile of each run's processor time per block; the figures given are the median run's), and compares their
# renders note by note: pitch within 1 cent and partial levels within 0.5 dB, or the difference shown.
# Usage: scripts/bench-instruments.sh REVISION [--family bow|winds] [--core N] [--runs N] [--rate 44100|48000]
#                                     [--no-build]     (--rate: the Bow Section's blocks; the winds are timed at 48 kHz)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

usage="usage: scripts/bench-instruments.sh REVISION [--family bow|winds] [--core N] [--runs N] [--rate R] [--no-build]"
[ $# -ge 1 ] || { echo "$usage" >&2; exit 2; }
revision="$1"
shift
family=bow
core=$(($(nproc) - 1))
runs=5
rate=48000
run_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --family) family="$2"; shift 2 ;;
        --core) core="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --rate) rate="$2"; shift 2 ;;
        --no-build) run_build=0; shift ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
done

# Each benchmark program with the filter of the blocks it times, the render comparisons, and the bench folders taken
# from this tree into the earlier revision's.
case "$family" in
    bow)
        benches=("bench/bow/quorvane_bow_module_bench:BowProcess/[0-9]/$rate\$")
        comparisons=(bench/bow/quorvane_bow_render_comparison)
        folders=(bench/bow) ;;
    winds)
        benches=("bench/brass/quorvane_brass_module_bench:BrassProcess/[0124]\$"
                 "bench/reeds/quorvane_reeds_module_bench:(Reed|Sax)Process")
        comparisons=(bench/brass/quorvane_brass_render_comparison bench/reeds/quorvane_reed_render_comparison
                     bench/reeds/quorvane_sax_render_comparison)
        folders=(bench/brass bench/reeds) ;;
    *) echo "$usage" >&2; exit 2 ;;
esac
base="$root/build-base-$family"

if [ "$run_build" = 1 ]; then
    targets=()
    for entry in "${benches[@]%%:*}" "${comparisons[@]}"; do
        targets+=("$(basename "$entry")")
    done
    rm -rf "$base/src"
    mkdir -p "$base/src"
    git -C "$root" archive "$revision" | tar -x -C "$base/src"
    # The archive's files carry their commit's date, so objects built from another revision would look up to date.
    commit="$(git -C "$root" rev-parse "$revision^{commit}")"
    [ "$(cat "$base/revision" 2>/dev/null)" = "$commit" ] || rm -rf "$base/build"
    echo "$commit" >"$base/revision"
    for folder in "${folders[@]}"; do
        rm -rf "${base:?}/src/$folder"
        cp -r "$root/$folder" "$base/src/$folder"
    done
    mkdir -p "$base/src/bench/support"
    cp "$root/bench/support/NodeRenderComparison.h" "$base/src/bench/support/"
    # Quiet while the builds succeed; ninja reports a compile error on its standard output.
    log="$base/build.log"
    for tree in "$base/src:$base/build" "$root:$build"; do
        { cmake -S "${tree%%:*}" -B "${tree#*:}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
          cmake --build "${tree#*:}" -j "${QUORVANE_JOBS:-3}" --target "${targets[@]}"; } >"$log" 2>&1 ||
            { cat "$log" >&2; exit 1; }
    done
fi

echo "$(date -u "+%Y-%m-%d %H:%M UTC"), $(getconf _NPROCESSORS_ONLN) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), core $core"
echo "revision $revision against $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD || echo ' (with changes)')"

results="$base/results"
rm -rf "$results"
mkdir -p "$results/old" "$results/new"
for run in $(seq "$runs"); do
    for b in "${!benches[@]}"; do
        program="${benches[$b]%%:*}"
        filter="${benches[$b]#*:}"
        for side in old new; do
            folder="$build"
            [ "$side" = old ] && folder="$base/build"
            taskset -c "$core" "$folder/$program" --benchmark_filter="$filter" --benchmark_min_time=1 \
                --benchmark_format=json >"$results/$side/$run-$b.json" 2>/dev/null
        done
    done
done

python3 - "$results" "$runs" "${#benches[@]}" <<'PYTHON'
import json, sys
folder, runs, programs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def load(side):
    cases = {}
    for run in range(1, runs + 1):
        for program in range(programs):
            for b in json.load(open(f"{folder}/{side}/{run}-{program}.json"))["benchmarks"]:
                label = f"{b['name'].split('/')[0]}: {b.get('label', '')}"
                cases.setdefault(label, []).append((b["median_cpu_ns"], b["p99_cpu_ns"], b["allocations_per_hop"]))
    return cases
old, new = load("old"), load("new")
print(f"{'case (128 frames, ms of processor time)':50} {'old p50':>8} {'old p99':>8} {'new p50':>8} {'new p99':>8} {'share':>6} {'alloc':>5}")
def middle(rows):
    rows = sorted(rows)
    return rows[len(rows) // 2]
for label, measured in new.items():
    o, n = middle(old.get(label, [(0, 0, 0)])), middle(measured)
    print(f"{label:50} {o[0] / 1e6:8.3f} {o[1] / 1e6:8.3f} {n[0] / 1e6:8.3f} {n[1] / 1e6:8.3f} {n[0] / 2.6667e6:6.1%} {n[2]:5.0f}")
PYTHON

status=0
for program in "${comparisons[@]}"; do
    name="$(basename "$program")"
    mkdir -p "$results/$name/old" "$results/$name/new"
    "$base/build/$program" render "$results/$name/old" &
    "$build/$program" render "$results/$name/new"
    wait
    "$build/$program" compare "$results/$name/old" "$results/$name/new" || status=1
done
exit "$status"
