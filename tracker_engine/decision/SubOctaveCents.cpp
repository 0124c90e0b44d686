/*
 * Measures the phase turn between neighbouring frames at the odd partials of the octave below a
 * note and converts it to cents. Each frame pair is handled alone: its partials pass a loudness
 * and a plausibility test, then weighted medians give the detuning, the level ratio and the
 * spread, so that one disturbed partial cannot drag the result far.
 */
#include "tracker_engine/decision/SubOctaveCents.h"

#include "tracker_engine/decision/DecimatedKernel.h"
#include "tracker_engine/decision/DecisionMath.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace decision73
{
    namespace
    {
        struct Weighted
        {
            float value;
            float weight;
        };

        // Returns the first value, in ascending order, at which the running weight reaches half
        // the total: values 2, 5, 9 with weights 1, 1, 3 give 9, since 2 · 2 is still below 5.
        // Needs count of at least 1. The array comes by value, so the caller's order survives the
        // sort.
        float WeightedMedian (std::array<Weighted, 4> entries, size_t count) noexcept
        {
            // An insertion sort: at most four entries.
            const auto byValue = [] (const Weighted& a, const Weighted& b) { return a.value < b.value; };
            for (auto next = entries.begin() + 1; next < entries.begin() + static_cast<std::ptrdiff_t> (count); ++next)
                std::rotate (std::upper_bound (entries.begin(), next, *next, byValue), next, next + 1);
            float total = 0.0f;
            for (size_t i = 0; i < count; ++i)
                total += entries[i].weight;
            float sum = 0.0f;
            for (size_t i = 0; i < count; ++i)
            {
                sum += entries[i].weight;
                if (2.0f * sum >= total)
                    return entries[i].value;
            }
            return entries[count - 1].value;
        }
    }

    // The constant is 2π · 256, so the ratio is one plus angle over the nominal advance. At 48000
    // Hz a 100 Hz partial advances 3.351 radians, and 0.0335 more means a ratio of 1.01, about 17
    // cents. The fallback of 1000 fails the 75-cent test below.
    float StepCents (float angle, float frequencyHz, int sampleRate) noexcept
    {
        const float ratio = 1.0f + angle * static_cast<float> (sampleRate) / (frequencyHz * 1608.4955f);
        return ratio > 0.0f ? 1200.0f * std::log2 (ratio) : 1000.0f;
    }

    SubOctaveEstimate EstimateSubOctaveCents (int sampleRate, const StepReference& reference,
                                              const KernelHistory& history) noexcept
    {
        SubOctaveEstimate estimate {};
        const float subHz = NoteHz (reference.note - 12);
        for (size_t v = 0; v < estimate.size(); ++v)
        {
            std::array<Weighted, 4> cents {};
            std::array<Weighted, 4> levels {};
            size_t count = 0;
            for (size_t j = 0; j < 4; ++j)
            {
                if (! reference.octaveUsable[j])
                    continue;
                const auto c = history[v][6 + j];
                const auto d = history[v + 1][6 + j];
                const float smaller = std::min (Magnitude (c), Magnitude (d));
                // Written as a negated comparison so that a NaN is rejected too; the limit also
                // keeps the logarithm and the division below away from zero.
                if (! (smaller >= 0.00012f))
                    continue;
                const float harmonic = static_cast<float> (2 * j + 1);
                const auto z = std::conj (c) * d * std::polar (1.0f, -kTwoPi * harmonic * subHz * 256.0f / static_cast<float> (sampleRate));
                const float value = StepCents (std::atan2 (z.imag(), z.real()), harmonic * subHz, sampleRate);
                if (! (std::abs (value) <= 75.0f))
                    continue;
                // The square root and the cap keep a loud partial from deciding alone: the largest
                // weight is about 12 times the smallest.
                const float weight = std::sqrt (std::min (smaller, 0.018f));
                cents[count] = { value, weight };
                levels[count] = { std::log (Magnitude (d) / Magnitude (c)), weight };
                ++count;
            }
            auto& pair = estimate[v];
            if (count == 0)
            {
                pair.cents = reference.subOctaveCents;
                continue;
            }
            pair.cents = WeightedMedian (cents, count);
            std::array<Weighted, 4> deviations {};
            for (size_t i = 0; i < count; ++i)
            {
                deviations[i] = { std::abs (cents[i].value - pair.cents), cents[i].weight };
                // The median is itself one of the entries and deviates by 0, so agreeing is at
                // least 1 whenever a partial counted.
                if (deviations[i].value <= 12.0f)
                    ++pair.agreeing;
            }
            const float x = WeightedMedian (levels, count);
            // The constant is exp(-0.72), so the ratio is held between about 0.487 and 1.49.
            pair.levelRatio = x < -0.72f ? 0.486752242f : std::exp (std::min (x, 0.4f));
            pair.spread = WeightedMedian (deviations, count);
        }
        return estimate;
    }
}
