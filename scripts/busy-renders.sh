#!/usr/bin/env bash
# Every example patch rendered once on a quiet machine and then several times at once on two processors beside
# busy work: a render that is not real time gives the same audio file and the same notes however busy the machine
# is. Prints one line a patch and exits non-zero when any busy render differs from its quiet one.
# Usage: scripts/busy-renders.sh [build folder] [renders at once]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${QUORVANE_BUILD_DIR:-$root/build}}"
together="${2:-4}"
host="$build/tools/offline_host/offline-host"
bundle="$(find "$build/plugin" -type d -name 'Tavrel 3.vst3' | head -n 1)"
phrase="$build/examples/guitar-phrase.wav"
[ -x "$host" ] && [ -n "$bundle" ] && [ -e "$phrase" ] || { echo "busy-renders: build first" >&2; exit 2; }

work="$(mktemp -d)"
spinners=()
cleanup() { for pid in "${spinners[@]}"; do kill "$pid" 2> /dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# Three seconds of the built-in phrase keep the renders short.
python3 - "$phrase" "$work/phrase.wav" <<'PY'
import sys, wave
with wave.open(sys.argv[1]) as source, wave.open(sys.argv[2], "wb") as cut:
    cut.setparams(source.getparams())
    cut.writeframes(source.readframes(3 * source.getframerate()))
PY

render() { # patch, name, data folder
    QUORVANE_DATA_DIR="$3" "$host" --plugin "$bundle" --in "$work/phrase.wav" --block 256 --patch "$1" \
        --out "$work/$2.wav" --notes "$work/$2.tsv" > "$work/$2.txt" 2>&1
}

cpus="$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')"
differing=0
for patch in $(find "$root/examples" -name '*.patch' | sort); do
    name="${patch#"$root/examples/"}"
    data="$work/data-${name//\//-}"
    mkdir -p "$data"
    render "$patch" quiet "$data"
    # Busy: the renders and as many spinning shells on the same two processors.
    for ((i = 0; i < together; ++i)); do
        taskset -c "$cpus" bash -c 'while :; do :; done' &
        spinners+=("$!")
    done
    pids=()
    for ((i = 0; i < together; ++i)); do
        mkdir -p "$data-$i"
        taskset -c "$cpus" bash -c "$(declare -f render); host='$host' bundle='$bundle' work='$work' \
            render '$patch' busy-$i '$data-$i'" &
        pids+=("$!")
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    for pid in "${spinners[@]}"; do kill "$pid" 2> /dev/null || true; done
    spinners=()
    same=0
    for ((i = 0; i < together; ++i)); do
        cmp -s "$work/quiet.wav" "$work/busy-$i.wav" && cmp -s "$work/quiet.tsv" "$work/busy-$i.tsv" && same=$((same + 1))
    done
    printf '%-40s %d of %d busy renders the same as the quiet one\n' "$name" "$same" "$together"
    [ "$same" = "$together" ] || differing=$((differing + 1))
done
[ "$differing" = 0 ] && echo "Every example patch renders the same on a busy machine." \
    || { echo "$differing example patches render differently on a busy machine."; exit 1; }
