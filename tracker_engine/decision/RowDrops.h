#pragma once

#include "tracker_engine/decision/SourceModel.h"

#include <cstdint>

// Which rows of a source model fell by 6 dB or more within the last 32 ms.
namespace decision73
{
    // The row's level at position relative to the model's position, from its peaks' bins (1 at the model's own
    // position or without peaks).
    float RowGainAt (HarmonicKernelBank& peaks, const SourceModel& model, const HarmonicPeaks& row, uint64_t position,
                     const InputRing& ring) noexcept;

    // Bit k: row k has peaks and its gain now is at most 0.501187 times its gain 32 ms earlier.
    int32_t DetectRowDrops (HarmonicKernelBank& peaks, const SourceModel& model, uint64_t position,
                            const InputRing& ring) noexcept;
}
