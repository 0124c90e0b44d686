/*
 * Condenses the raw input into a ring of four-sample blocks and measures, on request, how clearly
 * a note was attacked around a given moment. PushSample fills the ring; Measure has Probe read
 * note energy and pick noise every 64 samples, from 52 ms before the moment up to now, and Rises
 * turns both curves into rises over their recent lows. The largest rises before the moment give
 * the strength, and rises well after the estimated onset give the later attack. Measure needs the
 * ring to end exactly at now.
 */
#include "tracker_engine/stages/identity/OnsetConfirmer.h"

#include "tracker_engine/stages/Wrap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace identity
{
    namespace
    {
        constexpr int32_t kBlock = 4;
        constexpr int32_t kBlocksPerStep = 16;
        constexpr int32_t kSamplesPerStep = kBlock * kBlocksPerStep;
        constexpr int32_t kCurvatureBlocks = 32;

        // ceil(ms / step) for a step of 64 samples at rate, in integers: 52 ms is exactly 39 steps at 48 kHz.
        int32_t StepsCovering (int32_t ms, int32_t rate) noexcept
        {
            const int64_t scaled = int64_t (ms) * rate;
            return static_cast<int32_t> ((scaled + 1000 * kSamplesPerStep - 1) / (1000 * kSamplesPerStep));
        }

        // The rise of each value over the lowest of the one two steps back and the pair means of the steps before.
        template <size_t N>
        void Rises (const std::array<float, N>& v, int32_t count, int32_t s, std::array<float, N>& base,
                    std::array<float, N>& rise) noexcept
        {
            for (int32_t k = 0; k < count; ++k)
            {
                const auto at = static_cast<size_t> (k);
                // Too few earlier steps for a baseline, so no rise is reported here.
                if (k < s)
                {
                    base[at] = rise[at] = 0.0f;
                    continue;
                }
                // Step k - 1 is left out of the baseline, so a rise spread over two steps counts
                // in full: 1, 1, 2, 3 gives a low of 1 and a rise of 2. Among the older steps the
                // pair means soften a single dip: 1, 0.2, 1 lowers the baseline to 0.6, not 0.2.
                float low = v[static_cast<size_t> (k - 2)];
                for (int32_t i = k - s; i <= k - 3; ++i)
                    low = std::min (low, 0.5f * (v[static_cast<size_t> (i)] + v[static_cast<size_t> (i + 1)]));
                base[at] = low;
                rise[at] = std::max (v[at] - low, 0.0f);
            }
        }

        // The first step of the largest rise in first..last.
        template <size_t N>
        int32_t LargestRise (const std::array<float, N>& rise, int32_t first, int32_t last) noexcept
        {
            int32_t best = first;
            for (int32_t k = first + 1; k <= last; ++k)
                if (rise[static_cast<size_t> (k)] > rise[static_cast<size_t> (best)])
                    best = k;
            return best;
        }
    }

    // At 48 kHz a step lasts 1.33 ms, which gives 39 steps before the moment, 7 for the baseline,
    // 28 for the search window and 11 for the gap before a later attack.
    OnsetConfirmer::OnsetConfirmer (int32_t sampleRate)
        : stepMs (1000.0f * kSamplesPerStep / static_cast<float> (sampleRate)),
          stepsBefore (StepsCovering (52, sampleRate)),
          baselineSteps (static_cast<int32_t> (std::lroundf (9.0f / stepMs))),
          windowSteps (static_cast<int32_t> (std::lroundf (37.0f / stepMs))),
          laterGapSteps (StepsCovering (14, sampleRate)),
          longestWait (static_cast<uint64_t> (0.056 * sampleRate)),
          earliestMoment (static_cast<uint64_t> (0.085 * sampleRate))
    {
        for (int32_t note = kLowestNote; note <= kHighestNote; ++note)
        {
            auto& kernel = kernels[static_cast<size_t> (note - kLowestNote)];
            const double period = sampleRate / (kBlock * 440.0 * std::exp2 ((note - 69) / 12.0));
            // At 48 kHz note 45 has 109.1 blocks per period and gets 180 taps, a half span of 7.5
            // ms; note 40 would need 240 and is cut to 208.
            kernel.length = std::clamp (static_cast<int32_t> (std::lround (1.65 * period)), 36, kMaximumTaps);
            kernel.period = static_cast<int32_t> (std::lround (period));
            kernel.halfSpanMs = static_cast<float> (kernel.length * 2000.0 / sampleRate);
            kernel.taps.assign (static_cast<size_t> (kMaximumTaps), {});
            const double length = kernel.length;
            for (int32_t i = 0; i < kernel.length; ++i)
            {
                // The weights add up to 1, so energies stay comparable between kernels of
                // different length.
                const double w = (1.0 - std::cos (2.0 * std::numbers::pi * (i + 0.5) / length)) / length;
                auto& tap = kernel.taps[static_cast<size_t> (i)];
                for (int32_t h = 0; h < 3; ++h)
                {
                    const double phase = 2.0 * std::numbers::pi * (2 * h + 1) * i / period;
                    tap[static_cast<size_t> (2 * h)] = static_cast<float> (w * std::cos (phase));
                    tap[static_cast<size_t> (2 * h + 1)] = static_cast<float> (w * std::sin (phase));
                }
            }
        }
    }

    void OnsetConfirmer::Reset() noexcept
    {
        blockPhase = 0;
        previousSample = previousDifference = blockSum = blockCurvature = 0.0f;
        blocks = 0;
        blockMean.fill (0.0f);
        blockCurvatureMean.fill (0.0f);
    }

    void OnsetConfirmer::PushSample (float x) noexcept
    {
        if (! std::isfinite (x))
            x = 0.0f;
        // The differences run on across block borders; only the sums restart with each block.
        const float d1 = x - previousSample;
        const float d2 = d1 - previousDifference;
        previousSample = x;
        previousDifference = d1;
        blockSum += x;
        blockCurvature += d2 * d2;
        if (++blockPhase < kBlock)
            return;
        const auto slot = static_cast<size_t> (blocks % kRingLength);
        blockMean[slot] = blockSum * 0.25f;
        blockCurvatureMean[slot] = blockCurvature * 0.25f;
        ++blocks;
        blockPhase = 0;
        blockSum = blockCurvature = 0.0f;
    }

    std::pair<float, float> OnsetConfirmer::Probe (const Kernel& kernel, int32_t position) const noexcept
    {
        std::array<float, 6> a {};
        for (int32_t i = 0; i < kernel.length; ++i)
        {
            const float v = blockMean[static_cast<size_t> (stages::Wrap (position - 1 - i, kRingLength))]
                            - blockMean[static_cast<size_t> (stages::Wrap (position - 1 - i - kernel.period, kRingLength))];
            const auto& tap = kernel.taps[static_cast<size_t> (i)];
            for (size_t k = 0; k < a.size(); ++k)
                a[k] += v * tap[k];
        }
        // Adding the squares of the cosine and sine sums makes the energy independent of the phase
        // in which the string was caught.
        float energy = 0.0f;
        for (const float value : a)
            energy += value * value;
        float curvature = 0.0f;
        for (int32_t i = 0; i < kCurvatureBlocks; ++i)
            curvature += blockCurvatureMean[static_cast<size_t> (stages::Wrap (position - 1 - i, kRingLength))];
        return { std::sqrt (energy), std::sqrt (curvature / kCurvatureBlocks) };
    }

    OnsetMeasure OnsetConfirmer::Measure (int32_t note, uint64_t moment, uint64_t now) const noexcept
    {
        // now < moment is tested before the subtraction, which would wrap around in unsigned
        // arithmetic. The 85 ms cover the deepest read: at 48 kHz note 40 reaches 39 * 16 + 208 +
        // 146 = 978 blocks back, 3912 samples out of 4080.
        if (note < kLowestNote || note > kHighestNote || now < moment || now - moment > longestWait
            || moment < earliestMoment || now != kBlock * blocks + static_cast<uint64_t> (blockPhase))
            return {};
        const int32_t g = stepsBefore;
        // Step g is the moment itself. At 48 kHz there are at most 39 + 42 + 1 = 82 steps, which
        // fit the arrays.
        const int32_t count = g + static_cast<int32_t> ((now - moment) / kSamplesPerStep) + 1;
        if (count > kMaximumSteps)
            return {};

        const Kernel& kernel = KernelOf (note);
        std::array<float, kMaximumSteps> e {};
        std::array<float, kMaximumSteps> h {};
        // Negative before the ring's first wrap-around after the moment: Probe reads it modulo the ring.
        const auto momentBlock = static_cast<int32_t> ((moment / kBlock) % kRingLength);
        for (int32_t k = 0; k < count; ++k)
        {
            const auto [energy, curvature] = Probe (kernel, momentBlock - kBlocksPerStep * g + kBlocksPerStep * k);
            e[static_cast<size_t> (k)] = energy;
            h[static_cast<size_t> (k)] = curvature;
        }

        const int32_t s = baselineSteps;
        std::array<float, kMaximumSteps> baseE {};
        std::array<float, kMaximumSteps> riseE {};
        std::array<float, kMaximumSteps> baseH {};
        std::array<float, kMaximumSteps> riseH {};
        Rises (e, count, s, baseE, riseE);
        Rises (h, count, s, baseH, riseH);

        // The search begins at step 11 at both rates, past the first steps, which have no
        // baseline.
        const int32_t b1 = LargestRise (riseE, g - windowSteps, g - 1);
        const int32_t b2 = LargestRise (riseH, g - windowSteps, g - 1);
        const auto at = [] (int32_t k) { return static_cast<size_t> (k); };
        const float q1 = riseE[at (b1)] / (baseE[at (b1)] + 1e-6f);
        const float q2 = riseH[at (b2)] / (baseH[at (b2)] + 1e-6f);

        OnsetMeasure measure;
        // Pick noise can at most double what the energy shows: 0.8 and 3 give 1.6, while 0.8 and
        // 0.5 stay at 0.8.
        measure.strength = std::max (q1, std::min (2.0f * q1, q2));

        // The onset step: half the kernel's span before the energy's rise, unless clear pick noise lies close by.
        const int32_t z = std::max (static_cast<int32_t> (std::lroundf ((kernel.halfSpanMs + stepMs) / stepMs)), 1);
        int32_t onset = b1 - z;
        if (q2 > 1.0f && static_cast<float> (std::abs (onset - b2)) * stepMs < 10.0f)
            onset = b2 - 1;

        const int32_t start = std::max (onset + laterGapSteps, s);
        for (int32_t k = start; k < count; ++k)
        {
            // A share of the first attack's rise in the divisor keeps small ripples after a strong
            // attack from looking like a second one.
            const float hk = riseH[at (k)] / (baseH[at (k)] + 0.15f * riseH[at (b2)] + 1e-6f);
            float ok = 0.0f;
            // The energy answers about z steps after the pick noise, so its rise is sought there,
            // two steps either way. Past the last step ok stays 0.
            for (int32_t j = std::max (k, k + z - 2); j <= std::min (k + z + 2, count - 1); ++j)
                ok = std::max (ok, riseE[at (j)] / (0.15f * riseE[at (b1)] + baseE[at (j)] + 1e-6f));
            // Noise and energy count fully only together: 1 and 1 give 1, but noise of 1 without
            // energy gives 0.4.
            measure.laterAttack
                = std::max ({ measure.laterAttack, std::sqrt (hk * ok), 0.4f * hk, 0.55f * ok });
        }
        return measure;
    }
}
