#pragma once

#include "tracker_engine/stages/confirmupper/UpperNoteWindows.h"

#include <array>
#include <complex>
#include <cstdint>

namespace confirmupper
{
    // How strongly new energy at an upper note's first five harmonics, found when its candidate appeared m hops ago,
    // continues coherently until now: each harmonic's steady course is predicted from three older windows, and the
    // departure from it when the candidate appeared is compared with the departure now, allowing the new component
    // a detuning of up to ±32 cents. Scores are about 0..1; one computation per note, wait and sample count.
    // Allocates at construction only.
    class UpperGateAnalyser
    {
    public:
        explicit UpperGateAnalyser (int32_t rate);

        void PushSample (float x) noexcept { windows.PushSample (x); }
        void Reset() noexcept;

        // 0 for a note outside 52..78, a wait other than 1, 2 or 4 hops, or before 128·hops + L + 1280 samples.
        float Score (int32_t note, int32_t hops) noexcept;

        int32_t WindowLength (int32_t note) const noexcept { return windows.WindowLength (note); }

    private:
        static constexpr int32_t kFirstQuarter = -10;
        static constexpr int32_t kQuarters = 15;
        static constexpr int32_t kDetunings = 5;

        using Complex = std::complex<float>;

        struct NoteTable
        {
            std::array<std::array<Complex, UpperNoteWindows::kHarmonics>, kQuarters> hopRotation {};
            std::array<std::array<std::array<Complex, UpperNoteWindows::kHarmonics>, kDetunings>, 3> detuneRotation {};
        };

        struct CacheEntry
        {
            uint64_t stamp = 0;
            float score = 0.0f;
        };

        float Compute (int32_t note, int32_t hops, int32_t waitIndex) const noexcept;

        UpperNoteWindows windows;
        std::array<NoteTable, UpperNoteWindows::kNotes> tables {};
        std::array<std::array<CacheEntry, 3>, UpperNoteWindows::kNotes> cache {};
    };
}
