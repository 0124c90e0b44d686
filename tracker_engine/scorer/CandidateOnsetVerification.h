#pragma once

#include <array>
#include <cstdint>

class LearnedAdmissionScorer;

// Per MIDI pitch: when its fundamental was last seen growing like a fresh attack (0 = never), and at what fractional
// pitch.
struct GrowthStamps
{
    std::array<uint64_t, 128> at {};
    std::array<float, 128> pitch {};
};

// Learned path only: stamps every pitch that scores above 0.5 without a note whose fundamental, fitted jointly with
// the other sounding and admitted notes' partials in its lobe, has just grown. Changes no admission.
void VerifyCandidateOnsets (LearnedAdmissionScorer& scorer) noexcept;
