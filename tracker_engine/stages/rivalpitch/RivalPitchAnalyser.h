#pragma once

#include "tracker_engine/stages/confirmupper/UpperNoteWindows.h"

#include <array>
#include <complex>
#include <cstdint>

namespace rivalpitch
{
    // Where, within two semitones of an upper note, the component that appeared in the last hops lies.
    struct RivalPitchResult
    {
        // The best match over detunings within ±30 cents, and how much better it is than the best 70 cents or more
        // away.
        float nearScore = 0.0f;
        float margin = 0.0f;
        // Large when the evidence is spread over several harmonics.
        float spread = 0.0f;
        // The best-matching detuning, -200..200 in steps of 10.
        int32_t bestCents = 0;
        uint8_t valid = 0;
    };

    // Compares the departures of an upper note's first five harmonics from their steady course over the last hops,
    // across two and three hops, with the phase progressions of 41 detunings from -200 to +200 cents. One analysis
    // per note and sample count. Allocates at construction only.
    class RivalPitchAnalyser
    {
    public:
        static constexpr int32_t kDetunings = 41;

        explicit RivalPitchAnalyser (int32_t rate);

        void PushSample (float x) noexcept { windows.PushSample (x); }
        void Reset() noexcept;

        // All zero for a note outside 52..78 and until L + 1536 samples have arrived.
        RivalPitchResult Analyse (int32_t note) noexcept;

        int32_t WindowLength (int32_t note) const noexcept { return windows.WindowLength (note); }

    private:
        static constexpr std::array<int32_t, 8> kQuarters { -10, -8, -6, -2, -1, 0, 1, 2 };

        using Complex = std::complex<float>;
        using PerHarmonic = std::array<Complex, confirmupper::UpperNoteWindows::kHarmonics>;

        struct NoteTable
        {
            std::array<PerHarmonic, kQuarters.size()> hopRotation {};
            // Per detuning and harmonic, the rotation over 2 and over 3 hops.
            std::array<std::array<std::array<Complex, 2>, confirmupper::UpperNoteWindows::kHarmonics>, kDetunings>
                detuneRotation {};
        };

        struct CacheEntry
        {
            uint64_t stamp = 0;
            RivalPitchResult result;
        };

        RivalPitchResult Compute (int32_t note) const noexcept;

        confirmupper::UpperNoteWindows windows;
        std::array<NoteTable, confirmupper::UpperNoteWindows::kNotes> tables {};
        std::array<CacheEntry, confirmupper::UpperNoteWindows::kNotes> cache {};
    };

    // Whether a confirmed upper note's analysis overrules it: only for a valid result whose near score plus 0.8 of
    // its margin stays below the rate's limit, and then by kind: 6 always, 5 when the best detuning is more than 30
    // cents off, 4 when it is 70 cents or more off, any other kind never.
    bool RivalCheck (int32_t kind, int32_t rate, const RivalPitchResult& result) noexcept;
}
