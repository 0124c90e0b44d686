#pragma once

#include "tracker_engine/decision/SubOctaveCents.h"

#include <array>
#include <complex>
#include <cstdint>

// Whether a track's note still sounds as its step reference expects: each partial demodulated over the four frames
// of a kernel history and fitted by two rotations, one following the octave below's measured tuning and level, one
// the note's own steady tuning; the steady part's newest value is compared with the level the reference predicts.
namespace decision73
{
    struct RotationModels
    {
        // Follows the octave below's pair cents (plus the partial's offset) and level ratios.
        std::array<std::complex<float>, 4> first {};
        // Turns steadily at the reference cents.
        std::array<std::complex<float>, 4> second {};
    };

    using PartialFrames = std::array<std::complex<float>, 4>;

    struct TwoModelFit
    {
        float meanSecondEnergy = 0.0f;
        // Energy of the second model orthogonal to the first.
        float secondEnergy = 0.0f;
        float rmsBoth = 0.0f;
        float rmsFirstOnly = 0.0f;
        std::complex<float> secondAtLast;
        std::complex<float> firstAtLast;
    };

    struct PartialCheck
    {
        TwoModelFit fit;
        float expected = 0.0f;
        float uncertainty = 0.0f;
        bool tested = false;
        bool present = false;
        bool missing = false;
    };

    struct StepEvaluation
    {
        int32_t validFrames = 0;
        int32_t testedPartials = 0;
        int32_t presentPartials = 0;
        int32_t missingPartials = 0;
        float meanCents = 0.0f;
        float levelRatioSum = 0.0f;
        // At least two partials missing, none present, and the expected levels stand well above their uncertainty.
        bool absent = false;
        // At least two partials present.
        bool present = false;
        std::array<PartialCheck, 6> partials {};
    };

    // partial: 0..5.
    RotationModels BuildRotationModels (int sampleRate, const StepReference& reference, int partial,
                                        const SubOctaveEstimate& estimate) noexcept;

    // The partial's kernel values with its nominal advance from frame to frame taken out.
    PartialFrames DemodulatePartial (int sampleRate, const StepReference& reference, const KernelHistory& history,
                                     int partial) noexcept;

    TwoModelFit FitTwoModels (const PartialFrames& frames, const std::array<std::complex<float>, 4>& first,
                              const std::array<std::complex<float>, 4>& second) noexcept;

    // All zero for an invalid reference or a position before its start.
    StepEvaluation EvaluateStep (int sampleRate, const StepReference& reference, uint64_t position,
                                 const KernelHistory& history, const SubOctaveEstimate& estimate) noexcept;
}
