#pragma once

#include "tracker_engine/decision/DecimatedKernel.h"

#include <array>
#include <complex>
#include <cstdint>

// 32-ms kernels at harmonics 1 to 10 of MIDI notes 37 to 78, each with a cache of the values it gave at recent
// positions.
namespace decision73
{
    class HarmonicKernelBank
    {
    public:
        static constexpr int kFirstNote = 37;
        static constexpr int kNotes = 79;
        static constexpr int kSlots = 11;
        static constexpr int kMaximumHarmonic = 10;
        static constexpr int kCacheEntries = 59;
        static constexpr int kDetuneSteps = 65;
        static constexpr int kUnturnedStep = 32;

        // A kernel's value at one sample position; valid only while its generation is the bank's cacheGeneration.
        struct CacheEntry
        {
            uint64_t position = 0;
            int32_t generation = 0;
            std::complex<float> value {};
        };

        // Slot h holds harmonic h; slot 0 and the harmonics above the ceiling keep an empty kernel. The value for
        // position p is kept in cache entry (p / 4) mod 59.
        struct Slot
        {
            DecimatedKernel kernel;
            std::array<CacheEntry, kCacheEntries> cache {};
        };

        explicit HarmonicKernelBank (int sampleRate);

        // Makes every cached value stale at once. The generation counts on (wrapping past 2^32 - 1 to 1, never 0, the
        // generation of an empty entry); only on that wrap are the caches emptied, so that no entry from 2^32
        // generations ago can match again.
        void AdvanceCacheGeneration() noexcept;

        int32_t sampleRate;
        int32_t taps;
        int32_t cacheGeneration = 1;
        // Only notes 37 to 78 are filled.
        std::array<float, kNotes> noteHz {};
        std::array<std::array<Slot, kSlots>, kNotes> notes;
        // Row h, column c: e^{i·0.052·h·(32 - c)}, a shift of harmonic h by c - 32 steps of 0.052 rad per harmonic
        // number; column 32 leaves every harmonic unturned.
        std::array<std::array<std::complex<float>, kDetuneSteps>, kSlots> detuneRotations {};
    };
}
