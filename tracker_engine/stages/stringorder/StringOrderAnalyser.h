#pragma once

#include "tracker_engine/stages/QuarterRateRing.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace stringorder
{
    // The best onset pair of one order; all zero when none was found.
    struct OnsetPairResult
    {
        float score = 0.0f;
        float oddStrength = 0.0f;
        float evenStrength = 0.0f;
        float oddExcess = 0.0f;
        // Ages of the odd and the even partials' onsets in input samples.
        int32_t oddLag = 0;
        int32_t evenLag = 0;
    };

    // Group 0: pairs whose odd onset is not the more recent; group 1: pairs whose odd onset is more recent.
    struct OnsetPairBlock
    {
        std::array<OnsetPairResult, 2> group {};
    };

    using OnsetPairBlocks = std::array<OnsetPairBlock, 3>;

    // Own and carried blocks of the three analysis variants.
    struct OnsetPairAnalysis
    {
        OnsetPairBlocks own {};
        OnsetPairBlocks carried {};
    };

    // The onsets of a low note's (40..66) odd partials, which only the note makes, and of its even partials, which it
    // shares with the note an octave above, within the last 90 ms of the quarter-rate input: whether the odd part
    // changed abruptly, and the strongest onset pairs of each order. Allocates at construction only (about 12 MB).
    class StringOrderAnalyser
    {
    public:
        static constexpr int32_t kLowestNote = 40;
        static constexpr int32_t kHighestNote = 66;
        static constexpr int32_t kSegments = 116;
        static constexpr int32_t kFrequencies = 24;
        static constexpr int32_t kPositions = 72;
        static constexpr int32_t kRingLength = 2048;

        // Positions (segments of 64 input samples back from the newest sample) scored per partial, and the odd and
        // even partials' sums.
        struct NoveltyMap
        {
            std::array<std::array<float, 12>, kPositions> z {};
            std::array<float, kPositions> oddSum {};
            std::array<float, kPositions> evenSum {};
        };

        // Throws std::invalid_argument unless rate is 44100 or 48000.
        explicit StringOrderAnalyser (int32_t rate);

        void Reset() noexcept { decimated.Reset(); }
        // Every input sample, 0 for silence.
        void PushSample (float x) noexcept { decimated.PushSample (x); }

        // Whether the part of note P that is not periodic at the octave above changed abruptly in the last few
        // milliseconds; false before 8192 samples.
        bool OctaveOnsetTest (int32_t note) const noexcept;
        // The onset pairs of the variants asked for (bit k: variant k) in ownMask and in carriedMask, the carried ones
        // looked for near the pairs of previous; all zero before 7424 samples or outside 40..66.
        OnsetPairAnalysis AnalyseOnsetPairs (int32_t note, uint32_t ownMask, uint32_t carriedMask,
                                             const OnsetPairBlocks& previous) const noexcept;

        struct Peaks
        {
            std::array<int32_t, 7> positions {};
            int32_t count = 0;
        };

        // Up to seven peaks above 0 of values in [lo, hi), strongest first (the lower of equal maxima first); positions
        // within g of a picked peak are not picked.
        static Peaks PickPeaks (const std::array<float, kPositions>& values, int32_t lo, int32_t hi, int32_t g) noexcept;
        int32_t HalfWidth (int32_t note, bool wide) const noexcept;
        size_t Floats() const noexcept;
        const stages::QuarterRateRing& Decimated() const noexcept { return decimated; }

    private:
        struct TriangleBasis
        {
            int32_t halfWidth = 0;
            std::vector<float> rows;
            std::vector<float> gram;
        };

        struct NoteTable
        {
            std::vector<float> kernels; // [segment][frequency][32]
            TriangleBasis narrow;
            TriangleBasis wide;
            float halfPeriod = 0.0f;
        };

        using Prefix = std::array<std::array<std::complex<float>, kFrequencies>, kSegments + 1>;

        NoveltyMap OnsetNovelty (const Prefix& c, const TriangleBasis& basis, float v) const noexcept;
        OnsetPairBlock BestOnsetPairs (const NoveltyMap& map, const TriangleBasis& narrow, const OnsetPairBlock* previous,
                                       int32_t variant) const noexcept;
        OnsetPairResult PairScore (const NoveltyMap& map, const TriangleBasis& narrow, int32_t a, int32_t b,
                                   int32_t variant) const noexcept;
        // Decimated sample k steps before the newest, at a fractional delay.
        float Delayed (const float* newest, int32_t k, float delay) const noexcept;

        int32_t rate;
        std::vector<NoteTable> noteTables;
        stages::QuarterRateRing decimated;
    };
}
