#pragma once

#include "tracker_engine/decision/DecisionTrack.h"
#include "tracker_engine/decision/SampleRing.h"
#include "tracker_engine/decision/SplitKernelBank.h"

#include <array>
#include <cstdint>

// A track's note seen through its split kernels (partials 1 to 6, and partials 1, 3, 5 and 7 of the octave below)
// at four positions 256 samples apart.
namespace decision73
{
    // Frames at P - 768, P - 512, P - 256 and P, oldest first.
    using KernelHistory = std::array<KernelFrame, 4>;

    // count input samples decimated by four and smoothed by [1, 2, 1] / 4, newest first, the first centred one
    // sample before end - 1; a sample the ring does not hold (not yet written, older than 32765 samples, or before
    // the stream) reads 0.
    void DecimateRing (const InputRing& ring, uint64_t end, int count, float* decimated) noexcept;

    // Zero for a note outside 49..78, a long window over 360 taps, or a position earlier than four windows and four
    // samples.
    KernelFrame ProjectKernels (const SplitKernelBank& bank, int note, uint64_t position, const InputRing& ring) noexcept;

    // Each (position, note) is projected once while its cache entry ((position / 128) mod 19) holds it. All zero
    // for a position under 768.
    KernelHistory GatherKernelHistory (const SplitKernelBank& bank, int note, uint64_t position, const InputRing& ring,
                                       std::array<ProjectionCacheEntry, 19>& cache) noexcept;
}
