/*
 * Builds the bank's tables once and retires its cached values. The constructor fills note
 * frequencies, a decimated kernel per note and harmonic, and the rotations EstimateRowMotion later
 * uses to test phase shifts. Cached values count only under the current generation, so raising
 * that number drops them all without visiting them.
 */
#include "tracker_engine/decision/HarmonicKernelBank.h"

#include <cmath>

namespace decision73
{
    HarmonicKernelBank::HarmonicKernelBank (int rate)
        : sampleRate (rate), taps (static_cast<int32_t> (std::lround (rate * 0.032 * 0.25)))
    {
        const float ceiling = 0.105f * static_cast<float> (rate);
        for (int n = kFirstNote; n < kNotes; ++n)
        {
            const float f = NoteHz (n);
            noteHz[static_cast<size_t> (n)] = f;
            for (int h = 1; h <= kMaximumHarmonic; ++h)
            {
                // The ceiling, 5040 Hz at a rate of 48000, stays below rate / 8, the Nyquist limit
                // after decimation by four.
                if (f * static_cast<float> (h) > ceiling)
                    break;
                FillDecimatedKernel (notes[static_cast<size_t> (n)][static_cast<size_t> (h)].kernel, taps,
                                     f * static_cast<float> (h), rate);
            }
        }

        for (int h = 0; h < kSlots; ++h)
        {
            for (int c = 0; c < kDetuneSteps; ++c)
            {
                const float angle = 0.052f * static_cast<float> (h) * static_cast<float> (kUnturnedStep - c);
                detuneRotations[static_cast<size_t> (h)][static_cast<size_t> (c)] = { std::cos (angle), std::sin (angle) };
            }
        }
    }

    void HarmonicKernelBank::AdvanceCacheGeneration() noexcept
    {
        // Counting in unsigned keeps the wrap defined, where overflowing the signed field would
        // not be.
        const uint32_t next = static_cast<uint32_t> (cacheGeneration) + 1u;
        if (next != 0)
        {
            cacheGeneration = static_cast<int32_t> (next);
            return;
        }
        for (auto& note : notes)
            for (auto& slot : note)
                slot.cache.fill (CacheEntry {});
        cacheGeneration = 1;
    }
}
