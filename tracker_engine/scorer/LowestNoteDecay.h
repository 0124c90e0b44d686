#pragma once

#include <cstdint>

class LearnedAdmissionScorer;

// Whether the fundamental of the lowest of at least two held notes (lowest: its MIDI pitch, -1 for none) has
// collapsed while its slot is held: in the capture ring it stood clearly above the floor 48 ms ago and is now below
// 18 % of that and 35 % of its value 24 ms ago, fitted jointly with at most two partials just above it. A note that
// moved, is young, has a close neighbour or scores high is not judged.
bool CheckLowestNoteDecay (const LearnedAdmissionScorer& scorer, int32_t activeCount, int32_t lowest) noexcept;

// Counts the hops in a row with a decay verdict for the lowest note; once they exceed 20 ms worth, the note is
// withdrawn from the hop's admissions and marked for fast release on every further such hop.
void UpdateDecayHoldCounters (LearnedAdmissionScorer& scorer, bool verdict, int32_t lowest) noexcept;
