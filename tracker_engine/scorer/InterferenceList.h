#pragma once

#include "tracker_engine/core_tracker/ProjectionWindow.h"

#include <array>
#include <cstdint>

// A partial near a target frequency: its distance from the target and its own frequency, in Hz.
struct GapPair
{
    double gap = 0.0;
    double frequency = 0.0;
};

// Sorts ascending by gap, equal gaps ascending by frequency.
void SortGapPairs (GapPair* first, GapPair* last) noexcept;

// The frequencies a fit models together: the target first, then at most two interfering partials.
struct ReferenceFrequencyList
{
    std::array<double, 3> frequencies {};
    int32_t count = 0;
};

// Starts the list at target and appends the partials of pairs, sorted with SortGapPairs, nearest first; a partial
// within 2 Hz of one already appended is counted once. False when more than two distinct partials remain.
bool BuildReferenceList (ReferenceFrequencyList& list, double target, const GapPair* pairs, int32_t pairCount) noexcept;

// Builds the list for harmonic `harmonic` of `fundamental` (Hz): the partials 1..12 of the other notes (MIDI
// pitches, fractional allowed) and the note's own harmonics 1..8 that fall inside the window's main lobe, nearest
// first, partials within 2 Hz of one already taken counted once. Returns false, abandoning the harmonic, when a
// partial of another note lies within 35 Hz of the target or more than two distinct partials share the lobe.
bool BuildReferenceFrequencyList (ReferenceFrequencyList& list, const ProjectionWindow& window, double fundamental,
                                  int32_t harmonic, const float* otherPitches, int32_t otherCount) noexcept;
