#pragma once

#include "dsp/fft/ComplexFFT.h"
#include "tracker_engine/evidence/QuarterRateDecimator.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct TrackerFrame;

namespace agreement57
{
    // How the first six partials of one candidate note stand out in this hop.
    struct PartialEvidence
    {
        // The mean positive excess of the six partials over their neighbourhood.
        float excess = 0.0f;
        // The share of the summed partial magnitudes that stands out.
        float excessRatio = 0.0f;
        // Excess-weighted phase coherence with the previous hop, 0..1.
        float coherence = 0.0f;
        // The share of the excess in partials that no reported note could explain.
        float unexplainedShare = 0.0f;
        // How the excess compares with its value a few hops earlier, -1..1.
        float rise = 0.0f;
        // The share of the excess outside the strongest partial.
        float spread = 0.0f;
    };

    // Once per 128-sample hop, a 34-ms spectrum of the input decimated by four, and for each note MIDI 52..78 how
    // strongly, how coherently and how newly its first six partials stand out.
    class PartialEvidenceAnalysis
    {
    public:
        static constexpr int32_t kFirstNote = 52;
        static constexpr int32_t kNotes = 27;
        static constexpr int32_t kPartials = 6;
        static constexpr int32_t kBins = 250;
        static constexpr int32_t kTransformLength = 512;
        static constexpr int32_t kHistory = 16;

        struct PartialEntry
        {
            int32_t bin = 0;
            int32_t lower = 0;
            int32_t upper = 0;
            float rotationCos = 0.0f;
            float rotationSin = 0.0f;
            float coherenceFloor = 0.0f;
            // Bit m: the partial could be a harmonic of MIDI note m + 36.
            uint64_t rivals = 0;
        };

        // Throws std::bad_alloc when the transform cannot be set up.
        explicit PartialEvidenceAnalysis (int32_t rate);

        void Reset() noexcept;
        // Null samples stand for count zeros.
        void PushSamples (const float* samples, size_t count) noexcept;
        // The 27 rows of this hop, in note order, given the stage chain's frame of the hop.
        void AnalyseHop (const TrackerFrame& frame, PartialEvidence* rows) noexcept;

        int32_t WindowLength() const noexcept { return windowLength; }
        int32_t RiseLag() const noexcept { return riseLag; }
        const PartialEntry& Entry (int32_t note, int32_t partial) const noexcept
        {
            return partials[static_cast<size_t> ((note - kFirstNote) * kPartials + partial - 1)];
        }
        const QuarterRateDecimator& Decimator() const noexcept { return decimator; }

    private:
        int32_t windowLength;
        int32_t riseLag;
        int32_t hopIndex = 0;
        ComplexFFT transform;
        QuarterRateDecimator decimator;
        std::array<float, kTransformLength> window {};
        std::array<float, kBins> magnitudes {};
        std::array<float, kBins> previousReal {};
        std::array<float, kBins> previousImag {};
        std::array<float, kBins> previousMagnitudes {};
        std::array<PartialEntry, kNotes * kPartials> partials {};
        std::array<std::array<float, kNotes>, kHistory> levels {};
    };
}
