#pragma once

#include "tracker_engine/decision/HarmonicKernelBank.h"
#include "tracker_engine/decision/SampleRing.h"

#include <array>
#include <complex>
#include <cstdint>

// The strongest clean harmonics of a note's row (harmonics 1 to 10 at least 58 Hz from every harmonic of the other
// notes involved), and how such a row changed between two positions: a common gain and a phase shift per harmonic
// number.
namespace decision73
{
    struct PeakEntry
    {
        // 1 to 10; 0 for an empty entry.
        int32_t harmonic = 0;
        // The harmonic's bin at the reference position.
        std::complex<float> value;
        float score = 0.0f;
    };

    struct HarmonicPeaks
    {
        int32_t note = 0;
        // Strongest first.
        std::array<PeakEntry, 3> entries {};
    };

    struct RowMotion
    {
        float gain = 1.0f;
        // Radians per harmonic number.
        float shift = 0.0f;
        // 0 to 1 times the row's confidence ratio: how well the best shift explains the phase changes.
        float match = 0.0f;
    };

    // The kernel of a note's harmonic applied to the input ending just before position, kept in the slot's cache for
    // (position / 4) mod 59; 0 (and nothing cached) until the ring holds a whole window.
    std::complex<float> MeasureHarmonicBin (HarmonicKernelBank& bank, int note, int harmonic, uint64_t position,
                                            const InputRing& ring) noexcept;

    // keys: the row, the other rows and the candidate; only notes above 36 count as neighbours.
    HarmonicPeaks FindHarmonicPeaks (HarmonicKernelBank& bank, int row, const std::array<int32_t, 4>& keys,
                                     uint64_t position, const InputRing& ring) noexcept;

    RowMotion EstimateRowMotion (HarmonicKernelBank& bank, const HarmonicPeaks& peaks, uint64_t from, uint64_t to,
                                 const InputRing& ring) noexcept;
}
