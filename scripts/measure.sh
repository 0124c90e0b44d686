#!/usr/bin/env bash
# Builds, writes the tracking tests' guitar fixtures (plucked strings and, with fluidsynth, the General MIDI sound
# font) as recordings with their notes, and scores the whole VST3 (rendered through the offline host's render loop,
# its MIDI notes) and, beside it, the Expressive tracker on its own. Prints one table.
# Usage: scripts/measure.sh [--block N] [--no-build]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

block=512
run_build=1
while [ $# -gt 0 ]; do
    case "$1" in
        --block) block="$2"; shift 2 ;;
        --no-build) run_build=0; shift ;;
        *) echo "usage: scripts/measure.sh [--block N] [--no-build]" >&2; exit 2 ;;
    esac
done

if [ "$run_build" = 1 ]; then
    "$root/scripts/build.sh"
fi

bundle="$(find "$build/plugin" -type d -name 'Tavrel 3.vst3' | head -n 1)"
track="$build/tools/track_offline/track-offline"
fixtures_tool="$build/tools/track_offline/guitar-fixtures"
if [ -z "$bundle" ] || [ ! -x "$track" ] || [ ! -x "$fixtures_tool" ]; then
    echo "measure.sh: the VST3, track-offline or guitar-fixtures is not built in $build" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# A fresh data folder, so no preference of this machine changes what the plug-in does.
export QUORVANE_DATA_DIR="$work/data"
"$fixtures_tool" "$work/fixtures" > "$work/fixtures.txt"

# The figures of one summary line: F1, octave errors, false notes a minute, median latency, cpu seconds a second.
figures() {
    awk '{
        for (i = 1; i < NF; ++i) {
            if ($i == "F1") f1 = $(i + 1)
            else if ($i == "octave") octave = $(i + 1)
            else if ($i == "false/min") falses = $(i + 1)
            else if ($i == "latency") { split ($(i + 1), l, "/"); latency = l[1] }
            else if ($i == "cpu") cpu = $(i + 1)
        }
        printf "%6s %4s %8s %8s %7s", f1, octave, falses, latency, cpu
    }'
}

score() {
    local name="$1"
    shift
    local line
    if ! line="$("$track" "$work/fixtures/$name.wav" --truth "$work/fixtures/$name.tsv" --onset-window 100 "$@" \
                 2> "$work/stderr.txt")"; then
        cat "$work/stderr.txt" >&2
        echo "measure.sh: track-offline failed on $name" >&2
        exit 1
    fi
    echo "$line" | figures
}

echo "Onset window 100 ms; VST3 in host blocks of $block frames at each recording's rate."
printf '%-30s | %-38s | %-38s\n' "" "Tavrel 3 VST3 (default patch, MIDI out)" "Expressive tracker alone"
printf '%-30s | %6s %4s %8s %8s %7s | %6s %4s %8s %8s %7s\n' fixture F1 oct false/m lat_ms cpu_s/s \
    F1 oct false/m lat_ms cpu_s/s
while read -r name; do
    plugin="$(score "$name" --plugin "$bundle" --block "$block")"
    tracker="$(score "$name" --tracker expressive)"
    printf '%-30s | %s | %s\n' "$name" "$plugin" "$tracker"
done < "$work/fixtures.txt"
echo "F1 and octave errors per fixture; false notes per minute; median onset latency in ms; processing seconds per"
echo "second of audio (cpu). Reproduce one row: track-offline REC.wav --truth REC.tsv --onset-window 100 --plugin BUNDLE"
