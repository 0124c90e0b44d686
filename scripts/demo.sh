#!/usr/bin/env bash
# Installs what is missing, builds, and runs the built VST3 over a guitar recording in the offline host, printing
# and writing what the plug-in produced. Usage: scripts/demo.sh [input.wav]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

"$root/scripts/build.sh"

input="${1:-$build/examples/guitar-phrase.wav}"
out_dir="$build/demo"
mkdir -p "$out_dir"
bundle="$(find "$build/plugin" -type d -name 'Tavrel 3.vst3' | head -n 1)"

echo "Input: $input"
"$build/tools/offline_host/offline-host" \
    --plugin "$bundle" --in "$input" --block 256 \
    --out "$out_dir/output.wav" --midi-out "$out_dir/output.mid" --notes "$out_dir/notes.tsv" \
    --save-state "$out_dir/state.bin"
echo "Written: $out_dir/output.wav, $out_dir/output.mid, $out_dir/notes.tsv, $out_dir/state.bin"

# The rack's default tracker on its own (the Expressive model: both recognisers, the spectrum module and the
# highway tracker), over the same recording; the built-in example is scored against the notes it was rendered from.
truth_args=()
if [ -z "${1:-}" ]; then
    truth_args=(--truth "$build/examples/guitar-phrase-notes.tsv")
fi
echo
echo "Tracker (Expressive model) over the same recording:"
"$build/tools/track_offline/track-offline" "$input" --tracker expressive "${truth_args[@]}" \
    --heard-out "$out_dir/recognised-notes.tsv" --json "$out_dir/recognised-score.json"
echo "Written: $out_dir/recognised-notes.tsv, $out_dir/recognised-score.json"
