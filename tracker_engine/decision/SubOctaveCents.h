#pragma once

#include "tracker_engine/decision/KernelHistory.h"

#include <array>
#include <cstdint>

// How far the octave below a track's note is detuned, and how its level moves, from frame pair to frame pair of a
// kernel history: weighted medians over its usable odd partials 1, 3, 5 and 7.
namespace decision73
{
    struct PairEstimate
    {
        float cents = 0.0f;
        float levelRatio = 1.0f;
        float spread = 0.0f;
        // Partials within 12 cents of the median.
        int32_t agreeing = 0;
    };

    // Frame pairs 0-1, 1-2 and 2-3.
    using SubOctaveEstimate = std::array<PairEstimate, 3>;

    // A partial counts when it is at least 0.00012 in both frames and within 75 cents; without one, a pair reports
    // the reference's octave-below cents, ratio 1, spread 0 and no agreeing partial.
    SubOctaveEstimate EstimateSubOctaveCents (int sampleRate, const StepReference& reference,
                                              const KernelHistory& history) noexcept;

    // The detuning in cents that a partial of frequencyHz turning by angle (radians) beyond its nominal advance over
    // 256 samples means; 1000 when the turn is a whole advance backwards or more.
    float StepCents (float angle, float frequencyHz, int sampleRate) noexcept;
}
