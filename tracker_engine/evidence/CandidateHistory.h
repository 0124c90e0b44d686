#pragma once

#include "tracker_engine/evidence/CandidateDetail.h"

#include <array>
#include <complex>
#include <cstdint>

namespace agreement57
{
    class FftAnalyser;
    struct OnsetCandidates;

    // The last 32 hops of both spectra and of the 27 candidates' linear scores, with each candidate's harmonic bins,
    // from which the details of a candidate's latest onset are measured.
    class CandidateHistory
    {
    public:
        static constexpr int32_t kSlots = 32;
        static constexpr int32_t kCandidates = 27;
        static constexpr int32_t kFirstCandidate = 52;
        static constexpr int32_t kHarmonics = 8;
        static constexpr int32_t kFirstBin = 2;
        static constexpr int32_t kStoredBins = 238;

        struct Harmonic
        {
            // -1 outside bins 2..237.
            int32_t bin = -1;
            int32_t lowBin = 0;
            int32_t highBin = 0;
            // The phase advance over n hops, n = 0..31.
            std::array<std::complex<float>, kSlots> rotations {};
        };

        explicit CandidateHistory (int32_t rate);

        void Reset() noexcept;
        // Once per hop, after the analyser's bin pairs and the candidates' scores.
        void Store (const FftAnalyser& analyser, const OnsetCandidates& candidates) noexcept;
        // The candidate's onset, odd and even harmonics and new partials around it; zero outside 52..78.
        CandidateDetail Measure (const FftAnalyser& analyser, const OnsetCandidates& candidates, int32_t note) const noexcept;

        const Harmonic& HarmonicOf (int32_t note, int32_t h) const noexcept
        {
            return harmonics[static_cast<size_t> (note - kFirstCandidate)][static_cast<size_t> (h - 1)];
        }
        int32_t Lag() const noexcept { return lag; }
        int32_t OnsetSpan() const noexcept { return onsetSpan; }
        int32_t Fill() const noexcept { return fill; }

    private:
        struct Bin
        {
            std::complex<float> x;
            float magnitude;
        };

        struct Slot
        {
            std::array<std::array<Bin, kStoredBins>, 2> banks;
            std::array<float, kCandidates> scores;
        };

        // A bin of a bank hopsAgo hops back.
        const Bin& At (int32_t hopsAgo, int32_t bank, int32_t bin) const noexcept
        {
            return slots[static_cast<size_t> ((slot - hopsAgo + kSlots) % kSlots)].banks[static_cast<size_t> (bank)][static_cast<size_t> (bin - kFirstBin)];
        }
        float ScoreAt (int32_t hopsAgo, int32_t k) const noexcept
        {
            return slots[static_cast<size_t> ((slot - hopsAgo + kSlots) % kSlots)].scores[static_cast<size_t> (k)];
        }

        std::array<std::array<Harmonic, kHarmonics>, kCandidates> harmonics {};
        std::array<Slot, kSlots> slots {};
        int32_t slot = 0;
        int32_t fill = 0;
        int32_t lag;
        int32_t onsetSpan;
    };
}
