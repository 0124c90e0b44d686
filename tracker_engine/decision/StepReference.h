#pragma once

#include "tracker_engine/decision/KernelHistory.h"

#include <array>
#include <cstdint>

namespace decision73
{
    // What the track step expects of a note from its onset on, built from the kernel histories (sustain taken out) at
    // the evidence start and at the analysis start: per partial its level, decay, noise and tuning offset against
    // the octave below, and which partials and octave-below partials lie clear of the neighbours' harmonics. Invalid
    // when no octave-below partial agrees at the evidence start.
    struct StepReferenceInput
    {
        int note = 0;
        int neighbourA = -1;
        int neighbourB = -1;
        uint64_t start = 0;
        float cents = 0.0f;
        std::array<float, 6> magnitude {};
        std::array<float, 6> coherence {};
        std::array<float, 6> decay {};
    };

    StepReference BuildStepReference (int sampleRate, const StepReferenceInput& input, const KernelHistory& atEvidence,
                                      const KernelHistory& atStart) noexcept;

    // The distance in Hz from frequencyHz to the nearest of harmonics 1..16 of the neighbours (those in 37..90).
    float NeighbourDistance (float frequencyHz, int neighbourA, int neighbourB) noexcept;
}
