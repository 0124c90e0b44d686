#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/QuarterRateRing.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace oddpartial
{
    // Least-squares estimates of a note's first ten harmonics over the window ending with one 64-sample block, phases
    // referred to the window's last sample.
    struct HarmonicProjection
    {
        uint64_t block = 0;
        std::array<std::complex<float>, 10> harmonics {};
        float rms = 0.0f;
    };

    // Where a low note's unexplained (fresh) harmonic energy lies: in the odd partials, its own, or in the even
    // ones, which it shares with its upper octave.
    struct OddPartialEvidence
    {
        float fundamentalRatio = 0.0f;
        float upperOddBest = 0.0f;
        float upperOddSecond = 0.0f;
        float evenBest = 0.0f;
        float oddShare = 0.0f;
        float fundamentalShare = 0.0f;
        float upperOddShare = 0.0f;
    };

    // Odd and even partial evidence for notes 40..66. Low-passes the input and keeps every fourth sample in a
    // mirrored ring, so any window is one contiguous vector; projects windows onto each note's harmonics with kernels
    // designed once at construction, and caches the projections per block. Allocates at construction only.
    class OddPartialAnalysis
    {
    public:
        static constexpr int32_t kLowestNote = 40;
        static constexpr int32_t kHighestNote = 66;
        static constexpr int32_t kNotes = kHighestNote - kLowestNote + 1;
        static constexpr int32_t kHarmonics = 10;
        static constexpr int32_t kMaximumWindow = 344;
        static constexpr int32_t kRingLength = 2048;
        static constexpr int32_t kCacheSlots = 64;
        static constexpr int32_t kBlockLength = 64;

        // For the two stage rates, 44100 and 48000 Hz.
        explicit OddPartialAnalysis (int32_t rate);

        void Reset() noexcept;
        // Every input sample (0 for silence); a non-finite sample counts as 0.
        void PushSample (float x) noexcept { decimated.PushSample (x); }
        // The projection of note's window ending with block (block a ends with input sample 64a - 1), from the cache
        // when that block was asked for before. A note outside 40..66 projects to zero.
        const HarmonicProjection& ProjectBlock (int32_t note, uint64_t block) noexcept;
        // The evidence at block for note, with the other notes of the inner frame masking the harmonics they overlap.
        // All zero outside 40..66 and until the ring holds the three windows it compares.
        OddPartialEvidence MeasureNote (int32_t note, uint64_t block, const TrackerFrame& frame) noexcept;

        int32_t LagBlocks() const noexcept { return lagBlocks; }
        int32_t WindowLength (int32_t note) const noexcept;
        // The first block MeasureNote answers for.
        uint64_t FirstMeasuredBlock() const noexcept { return 2 * static_cast<uint64_t> (lagBlocks) + 25; }
        const std::array<float, 32>& LowPass() const noexcept { return decimated.Taps(); }
        // Harmonic h (1..10) of note's cosine (real part) or sine (imaginary part) kernel, WindowLength(note) long.
        const float* Kernel (int32_t note, int32_t h, bool sine) const noexcept;

    private:
        struct NoteKernelSet
        {
            std::array<std::array<float, kMaximumWindow>, 2 * kHarmonics> kernels {};
            std::array<std::complex<float>, kHarmonics> advance {};
            int32_t windowLength = 0;
            float fundamentalHz = 0.0f;
        };

        void DesignKernels (NoteKernelSet& set, int32_t note) const;

        std::vector<NoteKernelSet> noteKernels;         // notes 40..66
        std::vector<HarmonicProjection> projections;    // kNotes × kCacheSlots
        stages::QuarterRateRing decimated;
        int32_t lagBlocks;
        int32_t rate;
    };
}
