#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/QuarterRateRing.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stringtime
{
    // An onset of a sounding note found by the string timing model; strengths are normalised by the energy the
    // sustained note leaves unexplained.
    struct OnsetEstimate
    {
        // Strength beyond the best even-harmonic-only onset (for the odd-only estimate: the odd onset's own strength).
        float aboveEven = 0.0f;
        // Strength beyond the best odd-harmonic-only onset (0 for the odd-only estimate).
        float aboveOdd = 0.0f;
        // Strength of the onset's second strongest odd harmonic.
        float secondOdd = 0.0f;
        // Input samples between the odd (even) harmonics' onset and the hop's time stamp.
        int32_t oddLag = 0;
        int32_t evenLag = 0;
        // How much the onset, carried into the unfitted tail of the window, improves the explanation of that tail;
        // -2 to 2.
        float tailGain = 0.0f;
    };

    // All zero when no analysis was made.
    struct StringTimingResult
    {
        // Odd and even harmonics starting at their own candidate times.
        OnsetEstimate joint;
        // Both starting at one time.
        OnsetEstimate aligned;
        // The odd harmonics alone.
        OnsetEstimate oddOnly;
    };

    // Per key 40..66, a weighted least-squares model of the last 56 ms of the quarter-rate signal: a sustained note
    // (constant, harmonics 1..10, harmonics 1..4 with a linear amplitude change) and a fresh excitation whose odd
    // harmonics (1, 3, 5, 7) and even harmonics (2, 4, ..., 10) start at one of 13 candidate times each. The basis is
    // orthonormalised once at construction; the analysis then needs only dot products and small matrix products.
    class StringTimingModel
    {
    public:
        static constexpr int32_t kLowestKey = 40;
        static constexpr int32_t kHighestKey = 66;
        static constexpr int32_t kKeys = kHighestKey - kLowestKey + 1;
        static constexpr int32_t kSustainVectors = 29;
        static constexpr int32_t kPositions = 13;
        static constexpr int32_t kOddVectors = 8;
        static constexpr int32_t kEvenVectors = 10;
        static constexpr int32_t kGroupVectors = kOddVectors + kEvenVectors;
        static constexpr int32_t kVectors = kSustainVectors + kPositions * kGroupVectors;
        static constexpr int32_t kPairs = kPositions * kPositions;
        static constexpr int32_t kMaximumTail = 48;

        // rate 44100 or 48000; tail (decimated samples left out of the fit and used to test the onset) is clamped to
        // 0..48.
        StringTimingModel (int32_t rate, int32_t tail);

        // The onsets of key's note in the newest window of decimated; all zero unless key is 40..66, decimated holds a
        // whole window, and frame is the hop that ended with decimated's newest input sample.
        StringTimingResult Analyse (const stages::QuarterRateRing& decimated, int32_t key,
                                    const TrackerFrame& frame) const noexcept;

        // The weights of key's odd harmonics 1, 3, 5 and 7: down to 0.0144 where another note of frame (not at key or
        // its octave) has one of its first twelve harmonics within 5 Hz, 1 where none comes within 25 Hz.
        static std::array<float, 4> InterferenceWeights (int32_t key, const TrackerFrame& frame) noexcept;

        // Window length, tail length and fitted length in decimated samples.
        int32_t WindowLength() const noexcept { return windowLength; }
        int32_t TailLength() const noexcept { return tailLength; }
        int32_t FittedLength() const noexcept { return windowLength - tailLength; }
        // Input samples before the hop's time stamp at which onset position k (0..12) starts.
        int32_t Lag (int32_t position) const noexcept { return 256 + 128 * position + 4 * tailLength; }
        // The floats the model holds.
        size_t Floats() const noexcept { return vectors.size() + cross.size() + whitening.size() + window.size(); }
        // Basis vector b (0..262) of key, WindowLength() floats.
        const float* Vector (int32_t key, int32_t b) const noexcept;

    private:
        void BuildKey (int32_t key);
        size_t VectorOffset (int32_t key, int32_t b) const noexcept;
        static size_t PairIndex (int32_t key, int32_t k, int32_t j) noexcept;
        const float* Cross (int32_t key, int32_t k, int32_t j) const noexcept;
        const float* Whitening (int32_t key, int32_t k, int32_t j) const noexcept;
        float TailGain (int32_t key, int32_t k, int32_t j, const float* proj, const float* residual,
                        float total, float scale) const noexcept;

        int32_t rate;
        int32_t windowLength;
        int32_t tailLength;
        std::vector<float> window;
        std::vector<float> vectors;     // [key][vector][window sample]
        std::vector<float> cross;       // [key][k][j]: 8 × 10, row-major
        std::vector<float> whitening;   // [key][k][j]: 8 × 8 lower triangular, row-major
    };
}
