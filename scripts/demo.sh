#!/usr/bin/env bash
# Installs what is missing, builds, and runs the built VST3 over a guitar recording in the offline host, printing
# and writing what the plug-in produced. Usage: scripts/demo.sh [input.wav]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

# Only what the demo runs: the VST3, the offline host, the scorer, the fixture and bank writers and the built-in
# phrase.
QUORVANE_TARGETS="Tavrel3_VST3 offline_host track_offline guitar_fixtures sampler_bank hex_example example_recordings" \
    "$root/scripts/build.sh"

input="${1:-$build/examples/guitar-phrase.wav}"
out_dir="$build/demo"
mkdir -p "$out_dir"
bundle="$(find "$build/plugin" -type d -name 'Tavrel 3.vst3' | head -n 1)"

# A fresh data folder, as a new user has: the preferences of this machine's own data folder (the instrument, a
# tracker chosen earlier) would change the start patch and every figure below.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export QUORVANE_DATA_DIR="$work/data"

echo "Input: $input"
"$build/tools/offline_host/offline-host" \
    --plugin "$bundle" --in "$input" --block 256 \
    --out "$out_dir/output.wav" --midi-out "$out_dir/output.mid" --notes "$out_dir/notes.tsv" \
    --save-state "$out_dir/state.bin" | tee "$out_dir/render.txt"
echo "Written: $out_dir/output.wav, $out_dir/output.mid, $out_dir/notes.tsv, $out_dir/state.bin"
# The plug-in's own log in the fresh data folder names the patch it started with.
start_patch="$(sed -n -e 's/^.*Loaded Patch: //p' "$QUORVANE_DATA_DIR"/*Log*.txt 2>/dev/null | head -n 1)"
echo "Start patch: ${start_patch:-none: the plug-in logged no finished patch load}"
# The start patch's speed in the offline host: seconds of audio rendered per second of the plug-in's processing.
sed -n -e "s/^real-time factor: \([0-9.]*\).*/Start patch in the offline host: \1 times real time/p" \
    "$out_dir/render.txt"

# The notes the plug-in sent, scored against the notes the built-in example was rendered from (F1, octave and fifth
# errors, false notes a minute, onset latency), with the plug-in's processing time per second of audio.
if [ -z "${1:-}" ]; then
    echo
    echo "The plug-in's MIDI notes against the example's own notes:"
    "$build/tools/track_offline/track-offline" "$input" --notes "$out_dir/notes.tsv" \
        --truth "$build/examples/guitar-phrase-notes.tsv" --json "$out_dir/score.json"
    echo "Written: $out_dir/score.json"

    # The same plug-in with the tracker library's "Tavrel 4" in place of the start patch's tracker.
    echo
    echo "The plug-in with examples/trackers/tavrel4.patch (the tracker library), against the example's own notes:"
    "$build/tools/offline_host/offline-host" --plugin "$bundle" --in "$input" --block 256 \
        --patch "$root/examples/trackers/tavrel4.patch" --notes "$out_dir/tavrel4-notes.tsv" > /dev/null 2>&1
    "$build/tools/track_offline/track-offline" "$input" --notes "$out_dir/tavrel4-notes.tsv" \
        --truth "$build/examples/guitar-phrase-notes.tsv" --json "$out_dir/tavrel4-score.json"
    echo "Written: $out_dir/tavrel4-notes.tsv, $out_dir/tavrel4-score.json"
fi

# Each sounding example patch (effects, synths) over the built-in phrase: the rendered file, its level and the
# plug-in's time per second.
echo
echo "Example patches over the built-in phrase:"
for patch in "$root"/examples/effects/*.patch "$root"/examples/synths/*.patch; do
    [ -e "$patch" ] || continue
    name="$(basename "$patch" .patch)"
    family="$(basename "$(dirname "$patch")")"
    mkdir -p "$out_dir/$family"
    "$build/tools/offline_host/offline-host" --plugin "$bundle" --in "$build/examples/guitar-phrase.wav" --block 256 \
        --patch "$patch" --out "$out_dir/$family/$name.wav" 2>/dev/null \
        | sed -n -e "s/^output level: /$name: /p" -e "s/^cpu: /$name: cpu /p" \
            -e "s/^real-time factor: \([0-9.]*\).*/$name: real-time factor \1/p"
    echo "Written: $out_dir/$family/$name.wav"
done

# The Sampler playing the phrase's tracked notes from a generated bank of plucked strings (one every octave from E2).
echo
echo "Sampler over the built-in phrase, from a bank of plucked strings:"
"$build/tools/sampler_bank/sampler-bank" "$out_dir/sampler-bank" > /dev/null
"$build/tools/offline_host/offline-host" --plugin "$bundle" --in "$build/examples/guitar-phrase.wav" --block 256 \
    --patch "$out_dir/sampler-bank/sampler.patch" --out "$out_dir/sampler.wav" 2>/dev/null \
    | sed -n -e "s/^output level: /sampler: /p" -e "s/^real-time factor: \([0-9.]*\).*/sampler: real-time factor \1/p"
echo "Written: $out_dir/sampler.wav"

# The generated six-string example through the VST3's eight-input layout (eight mono buses, chosen by "forcehex" in a
# temporary data folder) with String Retuning taking the high E string two semitones down: each string's fundamental
# in the example and in the plug-in's output.
echo
echo "Six-string example through the eight inputs, high E string retuned two semitones down:"
hex_data="$work/hex-data"
mkdir -p "$hex_data/Preferences"
printf 'tavrel 3 : Tavrel 3\n{\n   forcehex : busses\n}\n' > "$hex_data/Preferences/tavrel 3.txt"
"$build/tools/hex_example/hex-example" write "$hex_data/hex" > /dev/null
QUORVANE_DATA_DIR="$hex_data" "$build/tools/offline_host/offline-host" --plugin "$bundle" \
    --in "$hex_data/hex/six-strings.wav" --block 256 --patch "$root/examples/hex/string-retuning.patch" \
    --out "$out_dir/retuned-hex.wav" > "$out_dir/retuned-hex.txt" 2>/dev/null
grep -m 1 "^input buses: " "$out_dir/retuned-hex.txt"
"$build/tools/hex_example/hex-example" pitches "$hex_data/hex/six-strings.wav" "$out_dir/retuned-hex.wav"
echo "Written: $out_dir/retuned-hex.wav"

# The same example with Chord Shifter's pedal at the heel: every string eight semitones down.
echo
echo "Six-string example through the eight inputs, Chord Shifter at the heel (every string 8 semitones down):"
QUORVANE_DATA_DIR="$hex_data" "$build/tools/offline_host/offline-host" --plugin "$bundle" \
    --in "$hex_data/hex/six-strings.wav" --block 256 --patch "$root/examples/hex/chord-shifter.patch" \
    --out "$out_dir/chordshift-hex.wav" > /dev/null 2>&1
"$build/tools/hex_example/hex-example" pitches "$hex_data/hex/six-strings.wav" "$out_dir/chordshift-hex.wav" -8
echo "Written: $out_dir/chordshift-hex.wav"

# Each tracker's example patch (examples/trackers/NAME.patch: the tracker and a MIDI Output) over a recording of the
# instrument it tracks, from the sound font: the notes it sent scored against the notes played, at 50 and at 100 ms.
# The hexaphonic trackers get the six-string recording through the eight inputs, one string a channel with bleed.
echo
echo "Each tracker's example patch over its instrument (F1 at 50 ms, then at 100 ms):"
fixtures="$out_dir/tracker-fixtures"
"$build/tools/track_offline/guitar-fixtures" "$fixtures" --trackers > /dev/null
for entry in tavrel3-hex:hex tavrel3-hex-flash:hex tavrel31:guitar bolmar3:bass flosk3:wind ruskel3:cello \
             tavrel-network:guitar; do
    name="${entry%%:*}"
    recording="$fixtures/tracker-${entry#*:}"
    data="$(mktemp -d)"
    [ "${entry#*:}" = hex ] && data="$hex_data"
    QUORVANE_DATA_DIR="$data" "$build/tools/offline_host/offline-host" --plugin "$bundle" --in "$recording.wav" \
        --block 256 --patch "$root/examples/trackers/$name.patch" --notes "$out_dir/$name-notes.tsv" > /dev/null 2>&1
    [ "$data" = "$hex_data" ] || rm -rf "$data"
    for window in 50 100; do
        printf '%-18s %3s ms  ' "$name" "$window"
        "$build/tools/track_offline/track-offline" "$recording.wav" --notes "$out_dir/$name-notes.tsv" \
            --truth "$recording.tsv" --onset-window "$window" --json "$out_dir/$name-score-$window.json" | tail -n 1
    done
done
echo "Written: $out_dir/NAME-notes.tsv, $out_dir/NAME-score-50.json, $out_dir/NAME-score-100.json"

# The step-grid modules with the host's transport playing at 120 beats a minute (a sixteenth step is 0.125 s): the
# Sequencer's drawn C major figure, the built-in phrase's chords stepped through by the Arpeggiator's rising and
# falling line, and the phrase's notes moved by the Shredder's run of scale degrees (0 1 2 3 4 3 2 1 0 2 4 7 4 2 0 -3,
# one a step), each move a new note. Each note's step is its onset over 0.125 s.
echo
echo "Sequencer at 120 beats a minute; each bar should play 48 52 55 60 55 52 48 at steps 0 2 4 6 8 10 12:"
for module in sequencer arpeggiator shredder; do
    "$build/tools/offline_host/offline-host" --plugin "$bundle" --in "$build/examples/guitar-phrase.wav" --block 256 \
        --tempo 120 --patch "$root/examples/sequencing/$module.patch" --midi-out "$out_dir/$module.mid" \
        --notes "$out_dir/$module-notes.tsv" > /dev/null 2>&1
    [ "$module" = arpeggiator ] && echo "Arpeggiator over the phrase's chords (one note a step while a chord is held):"
    [ "$module" = shredder ] && echo "Shredder over the phrase (each held note moved to the step's degree of its scale):"
    awk -F'\t' '{ printf "  step %6.2f (bar %d)  key %d\n", $1 / 0.125, int ($1 / 2.0) + 1, $3 }' \
        "$out_dir/$module-notes.tsv" | head -n 24
    echo "Written: $out_dir/$module.mid, $out_dir/$module-notes.tsv"
done

# A render that is not real time is the same on a busy machine: every example patch rendered quietly, then four
# times at once on two processors beside as many busy shells, files and notes compared byte for byte.
echo
echo "Every example patch on a busy machine against its quiet render:"
"$root/scripts/busy-renders.sh" "$build" 4

# What the demo wrote and where to listen: the start patch only sends MIDI, so its own output.wav is silent; the
# example patches play the phrase's notes through the rack's effects and instruments.
shown="${out_dir#"$PWD"/}"
echo
echo "Summary (everything in $shown/):"
echo "  The plug-in's notes: output.mid, notes.tsv ($(wc -l < "$out_dir/notes.tsv") notes); its saved state: state.bin;"
echo "  output.wav is silent, as the start patch only sends MIDI."
if [ -z "${1:-}" ]; then
    echo "  Scores: score.json, tavrel4-score.json (the phrase), NAME-score-50.json, NAME-score-100.json (each tracker)"
else
    echo "  Scores: NAME-score-50.json, NAME-score-100.json (each tracker over its instrument)"
fi
echo "  Listen: effects/*.wav (the effects), synths/*.wav (the instruments playing the tracked notes), sampler.wav,"
echo "  retuned-hex.wav and chordshift-hex.wav (six strings retuned), for example"
echo "    aplay $shown/synths/piano.wav"
echo "  or hear the plug-in's MIDI through a General MIDI sound font:"
echo "    fluidsynth -ni /usr/share/sounds/sf2/TimGM6mb.sf2 $shown/output.mid"
