#pragma once

#include <array>
#include <cstdint>

namespace agreement57
{
    // What one candidate note's harmonics did around its latest onset, measured for the few candidates the evidence
    // combination looks at in a hop; all zero for the others.
    struct CandidateDetail
    {
        float oddShare = 0.0f;
        float alignedOddShare = 0.0f;
        float sustainedOddWeight = 0.0f;
        float evenQuality = 0.0f;
        // Even harmonics with a strong, coherent onset.
        float strongEvenCount = 0.0f;
        float onsetPeak = 0.0f;
        float strongestSustainedOdd = 0.0f;
        float oddAlignment = 0.0f;
        // The note an octave up over the recent hops; -20 when not measured.
        float octaveAboveScore = 0.0f;
        float octaveAboveMargin = 0.0f;
        float oddCoherence = 0.0f;
        // Hops since the onset peak.
        float onsetLag = 0.0f;
        // New-partial strength of harmonics 1..8 per bank.
        std::array<std::array<float, 8>, 2> newPartial {};
        // The template onset analysis's rival notes of its two passes.
        int32_t rival0 = 0;
        int32_t rival1 = 0;
        uint8_t octaveFlag = 0;
    };
    static_assert (sizeof (CandidateDetail) == 31 * 4);
}
