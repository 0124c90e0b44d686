#pragma once

#include "tracker_engine/evidence/QuarterRateDecimator.h"
#include "tracker_engine/stages/jointpick/LowNoteSpectra.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace lowerrange
{
    // The features of one even harmonic of a low note at one step: f[0..17] are measures of how abruptly the
    // harmonic, its odd neighbours and the other harmonics changed; movementClass is 0 (still), 1 or 2 (changing fast).
    struct EvenHarmonicFeatures
    {
        std::array<float, 18> f {};
        int32_t movementClass = 0;
    };

    using EvenFeatureSet = std::array<EvenHarmonicFeatures, 5>;

    // Follows the low notes MIDI 40..66 through 13 spectral probes each (harmonics 1..10 and 2.5, 4.5 and 6.5 times
    // the fundamental) in steps of 2 ms, keeping the last 64 steps of each probe. Allocates at construction only.
    class LowerRangeAnalyser
    {
    public:
        static constexpr int32_t kProbes = 13;
        static constexpr int32_t kSteps = 64;
        static constexpr int32_t kStepsPerSecond = 500;

        // Throws std::bad_alloc when a transform cannot be set up, then std::invalid_argument("unsupported
        // measurement rate") for a rate other than 44100 or 48000.
        explicit LowerRangeAnalyser (int32_t rate);

        void Reset() noexcept;
        // True when the sample completed a step.
        bool PushSample (float x) noexcept;

        uint64_t StepCount() const noexcept { return stepCount; }
        // The input sample count at the step i steps ago (0 <= i < 64).
        uint64_t StepSample (int32_t i) const noexcept { return stepSamples[static_cast<size_t> ((stepIndex - i + kSteps) % kSteps)]; }
        float WindowMilliseconds (int32_t pitch) const noexcept;

        // All zero unless 40 <= pitch <= 66, 0 <= i <= 50 and more than i + 12 steps were taken.
        EvenFeatureSet ExtractEvenFeatures (int32_t pitch, int32_t i) const noexcept;

    private:
        using ProbeRow = std::array<std::complex<float>, kProbes>;

        struct LowRangeTrack
        {
            int32_t windowIndex = 0;
            std::array<jointpick::ProbeBin, kProbes> bins {};
            ProbeRow phasor {};
            // The phasor's step for steps of 88, 92 and 96 input samples.
            std::array<ProbeRow, 3> rotation {};
            std::array<ProbeRow, kSteps> response {};
        };

        void Step() noexcept;

        int32_t rate;
        int32_t stepAccumulator = 0;
        int32_t stepIndex = 0;
        uint64_t sampleCount = 0;
        uint64_t lastStepSample = 0;
        uint64_t stepCount = 0;
        agreement57::QuarterRateDecimator decimator;
        jointpick::LowNoteSpectra spectra;
        std::array<uint64_t, kSteps> stepSamples {};
        std::vector<LowRangeTrack> notes;
    };
}
