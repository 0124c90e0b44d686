/*
 * Projects recent input onto a note's split kernels and keeps the results for reuse.
 * GatherKernelHistory asks for four positions and calls ProjectKernels for those its cache lacks;
 * that decimates the ring once through DecimateRing and applies the harmonic and sub-octave
 * kernels to the same samples. The caller owns the cache, whose entries record position and note
 * but not bank or ring, so it must stay with one bank and one stream.
 */
#include "tracker_engine/decision/KernelHistory.h"

#include <algorithm>

namespace decision73
{
    namespace
    {
        constexpr int kMaximumLongTaps = 360;
    }

    void DecimateRing (const InputRing& ring, uint64_t end, int count, float* decimated) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const uint64_t back = 1 + 4 * static_cast<uint64_t> (i);
            decimated[i] = 0.0f;
            // Guards q - 2 against wrapping below zero: the smallest usable end for i = 0 is 3,
            // which reads samples 0, 1 and 2.
            if (end < back + 2)
                continue;
            const uint64_t q = end - back;
            // Testing q against written first keeps the unsigned subtraction from wrapping.
            if (q >= ring.written || ring.written - q > 32765)
                continue;
            // For end = 100 the first value weighs samples 97, 98 and 99 by 1, 2 and 1; the next
            // is centred on 94.
            decimated[i] = (2.0f * ring.At (q - 1) + ring.At (q) + ring.At (q - 2)) / 4.0f;
        }
    }

    KernelFrame ProjectKernels (const SplitKernelBank& bank, int note, uint64_t position, const InputRing& ring) noexcept
    {
        KernelFrame frame {};
        const int taps = std::max (bank.shortTaps, bank.longTaps);
        if (note < SplitKernelBank::kFirstNote || note >= SplitKernelBank::kFirstNote + SplitKernelBank::kNotes
            || taps > kMaximumLongTaps || position < 4 * static_cast<uint64_t> (taps) + 4)
            return frame;
        // Left uninitialised because DecimateRing writes all taps values, zeros included. Being
        // newest first, the front of the buffer also serves the shorter kernels.
        std::array<float, kMaximumLongTaps> x;
        DecimateRing (ring, position, taps, x.data());
        const auto& kernels = bank.notes[static_cast<size_t> (note - SplitKernelBank::kFirstNote)];
        const auto apply = [&x, taps] (const DecimatedKernel& kernel) {
            float real = 0.0f;
            float imaginary = 0.0f;
            const size_t length = std::min (kernel.size(), static_cast<size_t> (taps));
            for (size_t i = 0; i < length; ++i)
            {
                real += x[i] * kernel[i].real();
                imaginary += x[i] * kernel[i].imag();
            }
            return std::complex<float> (real, imaginary);
        };
        // Frame order is fixed: the harmonics first, then the sub-octave partials.
        for (size_t k = 0; k < kernels.harmonics.size(); ++k)
            frame[k] = apply (kernels.harmonics[k]);
        for (size_t j = 0; j < kernels.subOctave.size(); ++j)
            frame[kernels.harmonics.size() + j] = apply (kernels.subOctave[j]);
        return frame;
    }

    KernelHistory GatherKernelHistory (const SplitKernelBank& bank, int note, uint64_t position, const InputRing& ring,
                                       std::array<ProjectionCacheEntry, 19>& cache) noexcept
    {
        KernelHistory history {};
        if (position < 768)
            return history;
        for (size_t j = 0; j < history.size(); ++j)
        {
            // Position 1000 gives 232, 488, 744 and 1000. Steps of 256 move two entries on, so the
            // four frames never evict each other, and a call 256 samples later can reuse three of
            // them.
            const uint64_t at = position - 768 + 256 * j;
            auto& entry = cache[static_cast<size_t> ((at / 128) % cache.size())];
            if (entry.position != at || entry.note != note)
                entry = { at, note, ProjectKernels (bank, note, at, ring) };
            history[j] = entry.frame;
        }
        return history;
    }
}
