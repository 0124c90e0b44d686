#pragma once

#include "modules/synths/ported/SampleKeyGroups.h"

#include <cstdint>

// The recordings the piano and the electric piano play, synthesised at build time by tools/sample_tables in their
// key-group layouts, with the fractional MIDI key each key group's recording sounds at its own rate.
namespace SampleTables
{
    extern const int16_t piano[pianoTableSize];
    extern const double pianoRoots[pianoKeyGroups.size()];
    extern const int16_t ePiano[ePianoTableSize];
    extern const double ePianoRoots[ePianoKeyGroups.size()];
}
