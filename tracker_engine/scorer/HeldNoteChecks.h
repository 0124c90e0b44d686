#pragma once

#include <array>
#include <cstdint>

class LearnedAdmissionScorer;

// What the held-note pre-check leaves for the rest of the hop, per MIDI pitch.
struct HeldNoteMarks
{
    // The held note lies on harmonic 2..6 of a confidently tracked monophonic note.
    std::array<bool, 128> overtoneOfMono {};
    // False only for a single held note whose hop kept less than 36 % of the energy one period earlier.
    std::array<bool, 128> allowCheck {};
    // The held note's fundamental was found strong, steady and neither growing nor fading.
    std::array<bool, 128> steadyHeld {};
};

// Learned path only (otherwise the marks are cleared and the result is false): marks the hop's held notes and, when
// the hop lies just under the analysis gate, measures the fundamental of every settled held note that no other held
// note crowds. True when one of them still sounds steadily, which keeps the hop analysed.
bool PreCheckHeldNotes (LearnedAdmissionScorer& scorer) noexcept;

// Learned path only: re-admits for this hop a held note the networks left out when no other note sits close to it
// and its fundamental is still strong and steady. Two failures in a row, or a close neighbour, keep the note out of
// re-checks until it has been admitted on three hops running.
void RecheckHeldNotes (LearnedAdmissionScorer& scorer) noexcept;
