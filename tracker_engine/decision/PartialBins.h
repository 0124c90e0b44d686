#pragma once

#include "tracker_engine/decision/NoteGridAnalyser.h"
#include "tracker_engine/decision/SampleRing.h"

#include <array>
#include <complex>
#include <cstdint>

// Partials 1 to 6 of a note measured over one short window ending just before a position, with the leakage of up to
// two neighbouring notes' harmonics predicted from their own bins and taken out.
namespace decision73
{
    struct PartialBins
    {
        // The cancelled and normalised bin of partial h - 1; 0 when absent.
        std::array<std::complex<float>, 6> value {};
        // 0.04 · |predicted leakage| + 0.00016 for a present partial; 0 marks an absent one.
        std::array<float, 6> noise {};
    };

    struct CancelledBins
    {
        std::array<std::complex<float>, PartialPlanCache::kSlots> value {};
        std::array<float, PartialPlanCache::kSlots> leakMagnitude {};
    };

    // Rebuilds the note's plans when its neighbour pair differs from the one they were built for. The note lies in
    // 12 to 90, the neighbours are notes of the grid or -1, and at least 4·taps + 3 samples precede position.
    PartialBins MeasurePartialBins (NoteGrid& grid, int note, int neighbourA, int neighbourB, uint64_t position,
                                    const InputRing& ring) noexcept;

    CancelledBins ComputeCancelledBins (const NoteGrid& grid, int note, const PartialPlanCache& cache, uint64_t position,
                                        const InputRing& ring) noexcept;
}
