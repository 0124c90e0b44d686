#pragma once

#include <cstdint>
#include <vector>

// The piano's and the electric piano's recordings, synthesised in their engines' key-group layouts. Each note is a
// sum of slightly stretched partials, each decaying at its own rate until the loop starts and steady after it, with
// a whole number of cycles in one loop length, so that the loop repeats exactly; a short windowed noise burst (the
// hammer or the tine) starts it. Every note peaks at -1 dBFS. The same bytes come out on every run.
struct SynthesisedTable
{
    std::vector<int16_t> samples;
    // Per key group: the fractional MIDI key the recording sounds when played at its own rate.
    std::vector<double> roots;
};

SynthesisedTable SynthesisePianoTable();
// With the 51-sample cross-fade of every loop end of groups 0..27 already applied.
SynthesisedTable SynthesiseEPianoTable();
