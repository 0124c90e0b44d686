#pragma once

#include "tracker_engine/evidence/HarmonicBank.h"

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace agreement57
{
    // A note suppressed because of a partner note, while the suppression lasts.
    struct NoteTrack
    {
        int32_t partner = -1;
        uint64_t start = 0;
        uint64_t last = 0;
    };

    // The bank check confirmed a note against its partner.
    struct BankConfirmation
    {
        uint64_t queryTime = 0;
        uint64_t analysisTime = 0;
        int32_t partner = -1;
    };

    struct EvidenceRun
    {
        uint64_t first = 0;
        uint64_t last = 0;
    };

    // The evidence tracker's last 8192 input samples and its per-note time bookkeeping, with the period and
    // harmonic tables the upper-note check reads. Times are values of the running sample count. Every table is
    // computed at construction; Reset restores the ring, the counts and the per-note state only.
    class BaseAnalysis
    {
    public:
        static constexpr int32_t kRingLength = 8192;
        static constexpr int32_t kRingMask = kRingLength - 1;
        static constexpr int32_t kNotes = 128;
        static constexpr int32_t kRotatorHarmonics = 5;
        static constexpr int32_t kSmoothingCapacity = 144;

        BaseAnalysis (int32_t rate, int32_t mode, float sharpness);

        // Appends samples to the ring (null: zeros) and counts them.
        void Write (const float* samples, size_t count) noexcept;
        void Reset() noexcept;

        // The sample age samples before the newest (age 0).
        float Sample (int32_t age) const noexcept { return ring[static_cast<size_t> ((writeIndex - 1 - age) & kRingMask)]; }
        // The [1 2 1]/4 smoothed signal at a whole age, and linearly between whole ages.
        float Smoothed (int32_t age) const noexcept
        {
            return 0.25f * (Sample (age) + 2.0f * Sample (age + 1) + Sample (age + 2));
        }
        float SmoothedAt (float age) const noexcept
        {
            const auto k = static_cast<int32_t> (age);
            const float a = Smoothed (k);
            return a + (Smoothed (k + 1) - a) * (age - static_cast<float> (k));
        }

        int32_t rate;
        int32_t writeIndex = 0;
        int32_t fitHalfLength;
        int32_t runStartWindow;
        int32_t runGap;
        int32_t octaveSeenWindow;
        int32_t checkLevel;
        HarmonicBankSet banks;
        uint64_t sampleCount = 0;
        std::array<float, kRingLength> ring {};
        std::array<float, kNotes> period {};
        std::array<float, kNotes> fitLength {};
        std::array<float, kNotes> octaveFitLength {};
        std::array<EvidenceRun, kNotes> evidenceRuns {};
        std::array<NoteTrack, kNotes> tracks {};
        std::array<std::array<std::complex<float>, kRotatorHarmonics>, kNotes> rotators {};
        std::array<float, kSmoothingCapacity> smoothingWindow {};
        int32_t smoothingLength;
        std::array<uint64_t, kNotes> noteSeen {};
        std::array<uint64_t, kNotes> cachedTime {};
        std::array<bool, kNotes> cachedAnswer {};
        std::array<bool, kNotes> cachedOctave {};
        std::array<BankConfirmation, kNotes> confirmations {};
    };
}
