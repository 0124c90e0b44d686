#!/usr/bin/env bash
# Builds, writes the tracking tests' guitar fixtures (plucked strings and, with fluidsynth, the General MIDI sound
# font) as recordings with their notes, and scores the whole VST3 (rendered through the offline host's render loop,
# its MIDI notes) with its start patch and with examples/trackers/tavrel4.patch (the tracker library's "Tavrel 4",
# loaded by offline-host --patch) and, beside them, the Expressive tracker on its own. Prints one table.
# With --corpus it writes the wider measuring corpus instead and scores the VST3 and each tracker model on it, pooled
# by playing style (see corpus_table below).
# With --library it scores the start patch against the tracker library on every fixture set instead: the fixtures at
# 44.1 and 48 kHz, the guitar entries' recording, the scorer's scored and held-out performances and the example phrase,
# each heard by the VST3 with its start patch, the VST3 with the Tavrel 4 patch, the Tavrel 4 module's second model
# and both library kinds; one markdown row a set.
# With --keep DIR the recordings, the notes each tracker heard and their scores stay in DIR (made if missing), where
# otherwise a temporary folder holds them and goes at the end.
# Usage: scripts/measure.sh [--block N] [--no-build] [--keep DIR] [--corpus | --library]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUORVANE_BUILD_DIR:-$root/build}"

block=512
run_build=1
corpus=0
library=0
keep=""
while [ $# -gt 0 ]; do
    case "$1" in
        --block) block="$2"; shift 2 ;;
        --no-build) run_build=0; shift ;;
        --corpus) corpus=1; shift ;;
        --library) library=1; shift ;;
        --keep) keep="$2"; shift 2 ;;
        *) echo "usage: scripts/measure.sh [--block N] [--no-build] [--keep DIR] [--corpus | --library]" >&2; exit 2 ;;
    esac
done

if [ "$run_build" = 1 ]; then
    "$root/scripts/build.sh"
fi

bundle="$(find "$build/plugin" -type d -name 'Tavrel 3.vst3' | head -n 1)"
track="$build/tools/track_offline/track-offline"
fixtures_tool="$build/tools/track_offline/guitar-fixtures"
host="$build/tools/offline_host/offline-host"
library_patch="$root/examples/trackers/tavrel4.patch"
if [ -z "$bundle" ] || [ ! -x "$track" ] || [ ! -x "$fixtures_tool" ] || [ ! -x "$host" ]; then
    echo "measure.sh: the VST3, track-offline, guitar-fixtures or offline-host is not built in $build" >&2
    exit 1
fi

if [ -n "$keep" ]; then
    mkdir -p "$keep"
    work="$(cd "$keep" && pwd)"
else
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
fi
# A fresh data folder, so no preference of this machine changes what the plug-in does.
export QUORVANE_DATA_DIR="$work/data"

# The library against the start patch: each recording of a set heard by each of five trackers (three at a time),
# scored at onset windows of 50 and 100 ms, and the figures pooled over the set's recordings: F1 at both windows,
# octave errors and false notes a minute at 50 ms.
if [ "$library" = 1 ]; then
    scorer_tool="$build/tools/network_trainer/scorer-features"
    phrase="$build/examples/guitar-phrase"
    if [ ! -x "$scorer_tool" ] || [ ! -f "$phrase.wav" ]; then
        echo "measure.sh: scorer-features or the example phrase is not built in $build" >&2
        exit 1
    fi
    sets="$work/sets"
    mkdir -p "$sets/fixtures" "$sets/trackers" "$sets/scored" "$sets/heldout" "$sets/example"
    "$fixtures_tool" "$sets/fixtures" > /dev/null
    "$fixtures_tool" "$work/at44100" --rate 44100 > /dev/null
    cp "$work/at44100"/*-44100.* "$sets/fixtures/"
    "$fixtures_tool" "$work/entries" --trackers > /dev/null
    cp "$work/entries"/tracker-guitar.* "$sets/trackers/"
    "$scorer_tool" render 300000 24 12 "$sets/scored" > /dev/null
    "$scorer_tool" render 400000 12 12 "$sets/heldout" held-out > /dev/null
    cp "$phrase.wav" "$sets/example/guitar-phrase.wav"
    cp "$build/examples/guitar-phrase-notes.tsv" "$sets/example/guitar-phrase.tsv"
    export track bundle block host library_patch sets
    hear_library() {
        local set="$1" name="$2" tracker="$3"
        local rec="$sets/$set/$name" heard="$sets/$set/$name.$tracker"
        case "$tracker" in
            start) "$track" "$rec.wav" --truth "$rec.tsv" --plugin "$bundle" --block "$block" \
                       --heard-out "$heard.tsv" ;;
            tavrel4-patch) "$host" --plugin "$bundle" --in "$rec.wav" --block "$block" --patch "$library_patch" \
                               --notes "$heard.tsv" ;;
            *) "$track" "$rec.wav" --truth "$rec.tsv" --tracker "$tracker" --heard-out "$heard.tsv" ;;
        esac > /dev/null 2>&1 || { echo "measure.sh: $tracker failed on $set/$name" >&2; return 1; }
        for window in 50 100; do
            "$track" "$rec.wav" --truth "$rec.tsv" --notes "$heard.tsv" --onset-window "$window" \
                --json "$heard.$window.json" > /dev/null || return 1
        done
    }
    export -f hear_library
    for set in fixtures trackers scored heldout example; do
        for recording in "$sets/$set"/*.wav; do
            for tracker in start tavrel4-patch tavrel4-model2 engine0 engine1; do
                echo "$set $(basename "$recording" .wav) $tracker"
            done
        done
    done | xargs -P 3 -n 3 bash -c 'hear_library "$0" "$1" "$2"'
    PYTHONPATH="$root/scripts" python3 - "$sets" <<'PY'
import collections, json, os, sys
from recording_minutes import minutes_of
sets = sys.argv[1]
trackers = ['start', 'tavrel4-patch', 'tavrel4-model2', 'engine0', 'engine1']
pools = collections.defaultdict(collections.Counter)
for group in os.listdir(sets):
    for file in os.listdir(os.path.join(sets, group)):
        if not file.endswith('.50.json'):
            continue
        name, tracker = file[:-8].rsplit('.', 1)
        narrow = json.load(open(os.path.join(sets, group, file)))
        wide = json.load(open(os.path.join(sets, group, file[:-8] + '.100.json')))
        pool = pools[(name if group == 'fixtures' else group, tracker)]
        pool['truth'] += narrow['truth_notes']; pool['heard'] += narrow['heard_notes']
        pool['m50'] += narrow['matched']; pool['m100'] += wide['matched']; pool['octave'] += narrow['octave_errors']
        pool['minutes'] += minutes_of(os.path.join(sets, group, name + '.wav'))
def f1(matched, truth, heard):
    return 2 * matched / (truth + heard) if truth + heard else 1.0
print('| set | start patch | Tavrel 4, kind 0 | Tavrel 4, kind 1 | `engine0` | `engine1` |')
print('| --- | --- | --- | --- | --- | --- |')
fixtures = sorted({key for key, _ in pools if key not in ('trackers', 'scored', 'heldout', 'example')})
for key in fixtures + ['trackers', 'scored', 'heldout', 'example']:
    cells = []
    for tracker in trackers:
        p = pools[(key, tracker)]
        if p['truth'] == 0 and p['heard'] == 0:
            cells.append('no notes')
        else:
            cells.append('%.3f / %.3f, %d, %.1f' % (f1(p['m50'], p['truth'], p['heard']),
                         f1(p['m100'], p['truth'], p['heard']), p['octave'], (p['heard'] - p['m50']) / p['minutes']))
    print('| %s | %s |' % (key, ' | '.join(cells)))
print('Each cell: F1 at 50 / 100 ms, octave errors and false notes a minute at 50 ms, notes pooled over the set.')
PY
    exit 0
fi

# The corpus: each recording heard once by each scorer (three at a time), then scored at onset windows of 50 and
# 100 ms, and the figures pooled over the recordings of a style.
if [ "$corpus" = 1 ]; then
    "$fixtures_tool" "$work/corpus" --corpus > "$work/corpus.txt"
    export track bundle block work host library_patch
    hear() {
        local name="$1" scorer="$2" rec="$work/corpus/$1"
        local how=(--tracker "$scorer")
        [ "$scorer" = vst3 ] && how=(--plugin "$bundle" --block "$block")
        if [ "$scorer" = tavrel4 ]; then
            "$host" --plugin "$bundle" --in "$rec.wav" --block "$block" --patch "$library_patch" \
                --notes "$work/heard/$name.$scorer.tsv" > /dev/null 2>&1 || return 1
        else
            "$track" "$rec.wav" --truth "$rec.tsv" "${how[@]}" --heard-out "$work/heard/$name.$scorer.tsv" > /dev/null
        fi &&
        for window in 50 100; do
            "$track" "$rec.wav" --truth "$rec.tsv" --notes "$work/heard/$name.$scorer.tsv" --onset-window "$window" \
                --json "$work/heard/$name.$scorer.$window.json" > /dev/null || return 1
        done
    }
    export -f hear
    mkdir -p "$work/heard"
    while read -r name; do
        for scorer in vst3 tavrel4 mono poly expressive; do echo "$name $scorer"; done
    done < "$work/corpus.txt" | xargs -P 3 -n 2 bash -c 'hear "$0" "$1"'
    PYTHONPATH="$root/scripts" python3 - "$work/heard" "$work/corpus" <<'PY'
import json, math, os, sys
from recording_minutes import minutes_of
heard, corpus = sys.argv[1], sys.argv[2]
def percentile(values, fraction):
    values = sorted(values)
    return values[min(max(math.ceil(fraction * len(values)), 1), len(values)) - 1] if values else float('nan')
pools = {}
for file in sorted(os.listdir(heard)):
    if not file.endswith('.100.json'):
        continue
    name, scorer = file[:-9].rsplit('.', 1)
    style = name.split('-')[1]
    minutes = minutes_of(os.path.join(corpus, name + '.wav'))
    pool = pools.setdefault((style, scorer), dict(truth=0, heard=0, m50=0, m100=0, octave=0, fifth=0, minutes=0,
                                                  latency=[], onset=[]))
    wide = json.load(open(os.path.join(heard, file)))
    narrow = json.load(open(os.path.join(heard, file[:-9] + '.50.json')))
    pool['truth'] += wide['truth_notes']; pool['heard'] += wide['heard_notes']
    pool['m100'] += wide['matched']; pool['m50'] += narrow['matched']
    pool['octave'] += wide['octave_errors']; pool['fifth'] += wide['fifth_errors']; pool['minutes'] += minutes
    pool['latency'] += wide['attack_latencies_ms']; pool['onset'] += wide['latencies_ms']
def f1(matched, truth, heard):
    return 2 * matched / (truth + heard) if truth + heard else 1.0
print('%-10s %-10s %5s %6s %6s %13s %13s %4s %4s %7s' % ('style', 'scorer', 'notes', 'F1@50', 'F1@100',
      'attack ms', 'onset ms', 'oct', '5th', 'false/m'))
for (style, scorer), p in sorted(pools.items()):
    print('%-10s %-10s %5d %6.3f %6.3f %6.1f/%6.1f %6.1f/%6.1f %4d %4d %7.1f' % (style, scorer, p['truth'],
          f1(p['m50'], p['truth'], p['heard']), f1(p['m100'], p['truth'], p['heard']),
          percentile(p['latency'], 0.5), percentile(p['latency'], 0.9), percentile(p['onset'], 0.5),
          percentile(p['onset'], 0.9), p['octave'], p['fifth'], (p['heard'] - p['m100']) / p['minutes']))
print('Pooled by style over every timbre, rate, sound-font program and effect. F1 at onset windows of 50 and 100 ms;')
print('latency median/p90 from the audible attack and from the played onset, of notes matched within 100 ms;')
print('octave and fifth errors and false notes a minute at 100 ms.')
PY
    exit 0
fi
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
        printf "%6s %4s %8s %8s %7s", f1, octave, falses, latency, cpu == "" ? "-" : cpu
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

# The VST3 with the library tracker's patch: offline-host lists the notes it sent, track-offline scores them.
score_library() {
    local name="$1"
    if ! "$host" --plugin "$bundle" --in "$work/fixtures/$name.wav" --block "$block" --patch "$library_patch" \
           --notes "$work/library.tsv" > "$work/stderr.txt" 2>&1; then
        cat "$work/stderr.txt" >&2
        echo "measure.sh: offline-host failed on $name" >&2
        exit 1
    fi
    score "$name" --notes "$work/library.tsv"
}

echo "Onset window 100 ms; VST3 in host blocks of $block frames at each recording's rate."
printf '%-30s | %-38s | %-38s | %-38s\n' "" "Tavrel 3 VST3 (default patch, MIDI out)" "VST3, Tavrel 4 patch (no cpu)" \
    "Expressive tracker alone"
printf '%-30s | %6s %4s %8s %8s %7s | %6s %4s %8s %8s %7s | %6s %4s %8s %8s %7s\n' fixture F1 oct false/m lat_ms cpu_s/s \
    F1 oct false/m lat_ms cpu_s/s F1 oct false/m lat_ms cpu_s/s
while read -r name; do
    plugin="$(score "$name" --plugin "$bundle" --block "$block")"
    library="$(score_library "$name")"
    tracker="$(score "$name" --tracker expressive)"
    printf '%-30s | %s | %s | %s\n' "$name" "$plugin" "$library" "$tracker"
done < "$work/fixtures.txt"
echo "F1 and octave errors per fixture; false notes per minute; median onset latency in ms; processing seconds per"
echo "second of audio (cpu). Reproduce one row: track-offline REC.wav --truth REC.tsv --onset-window 100 --plugin BUNDLE"
