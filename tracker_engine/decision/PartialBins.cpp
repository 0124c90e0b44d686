/*
 * Measures a note's partials by correlating a windowed, decimated stretch of input with
 * precomputed rotations, then subtracts what two neighbouring notes leak into them.
 * MeasurePartialBins keeps the note's leakage plans up to date in the grid and hands them to
 * ComputeCancelledBins, which does the signal work and only reads the plans. Since the plans live
 * in the shared grid, calls for the same note must not run concurrently.
 */
#include "tracker_engine/decision/PartialBins.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    namespace
    {
        constexpr int kPartials = 6;
        constexpr int kNeighbourHarmonics = NoteGrid::kHarmonics;

        // Σ x[i]·z_i with z_0 the rotation's start and each next z the last times its step.
        std::complex<float> RotatedSum (const float* x, int taps, const NoteGrid::Rotation& rotation) noexcept
        {
            std::complex<float> phasor = rotation.start;
            std::complex<float> sum;
            for (int i = 0; i < taps; ++i)
            {
                sum += std::complex<float> (x[i] * phasor.real(), x[i] * phasor.imag());
                phasor *= rotation.step;
            }
            return sum;
        }
    }

    CancelledBins ComputeCancelledBins (const NoteGrid& grid, int note, const PartialPlanCache& cache, uint64_t position,
                                        const InputRing& ring) noexcept
    {
        std::array<float, NoteGrid::kWindowCapacity> x;
        const int taps = grid.taps;
        for (int i = 0; i < taps; ++i)
        {
            // Tap 0 is the newest sample and later taps go back in time, so a steady tone's bin
            // turns forward as position grows; the motion fit relies on that direction. The 1-2-1
            // average smooths the input before only every fourth position is kept. With 241 taps
            // the oldest sample read is position - 963.
            const uint64_t newest = position - 4 * static_cast<uint64_t> (i) - 1;
            x[static_cast<size_t> (i)] = 0.25f * (ring.At (newest) + 2.0f * ring.At (newest - 1) + ring.At (newest - 2))
                                         * grid.window[static_cast<size_t> (i)];
        }

        std::complex<float> bins[2][kNeighbourHarmonics] {};
        const int neighbours[2] { cache.neighbourA, cache.neighbourB };
        for (int row = 0; row < 2; ++row)
            for (int k = 0; k < cache.binCount[static_cast<size_t> (row)]; ++k)
                bins[row][k] = RotatedSum (x.data(), taps,
                                           grid.partialRotations[static_cast<size_t> (neighbours[row])][static_cast<size_t> (k)]);

        CancelledBins result;
        // Slot p is harmonic p + 1 of the note an octave lower, so partial h of the note itself
        // sits in slot 2h - 1: partial 3 is slot 5, harmonic 6 of the lower note. This is why note
        // must be at least 12.
        const auto& octaveBelow = grid.partialRotations[static_cast<size_t> (note - 12)];
        for (size_t p = 0; p < cache.plans.size(); ++p)
        {
            const auto& plan = cache.plans[p];
            if (! plan.usable)
                continue;
            const auto sum = RotatedSum (x.data(), taps, octaveBelow[p]);
            float leakReal = 0.0f;
            float leakImaginary = 0.0f;
            for (int k = 0; k < plan.pointCount; ++k)
            {
                const auto i = static_cast<size_t> (k);
                const auto& bin = bins[plan.pointRow[i]][plan.pointHarmonic[i]];
                // Phases are measured from the window centre, so the even part of the signal lands
                // in the real sums and the odd part in the imaginary ones. Each has its own
                // coefficients and its own divisor, and the two must not be mixed.
                leakReal += plan.evenCoefficient[i] * bin.real();
                leakImaginary += plan.oddCoefficient[i] * bin.imag();
            }
            result.value[p] = { (sum.real() - leakReal) / plan.evenVariance, (sum.imag() - leakImaginary) / plan.oddVariance };
            result.leakMagnitude[p] = std::hypot (leakReal, leakImaginary);
        }
        return result;
    }

    PartialBins MeasurePartialBins (NoteGrid& grid, int note, int neighbourA, int neighbourB, uint64_t position,
                                    const InputRing& ring) noexcept
    {
        auto& cache = grid.noteStates[static_cast<size_t> (note)];
        if (cache.valid == 0 || cache.neighbourA != neighbourA || cache.neighbourB != neighbourB)
        {
            // Starting from an empty cache matters because the counts below only ever grow; old
            // ones would survive the change of neighbours.
            cache = PartialPlanCache {};
            cache.valid = 1;
            cache.neighbourA = neighbourA;
            cache.neighbourB = neighbourB;
            for (int h = 1; h <= kPartials; ++h)
            {
                auto& plan = cache.plans[static_cast<size_t> (2 * h - 1)];
                plan = BuildLeakagePlan (static_cast<float> (h) * grid.noteHz[static_cast<size_t> (note)], grid, neighbourA,
                                         neighbourB);
                if (! plan.usable)
                    continue;
                for (int k = 0; k < plan.pointCount; ++k)
                {
                    auto& count = cache.binCount[static_cast<size_t> (plan.pointRow[static_cast<size_t> (k)])];
                    // The count is the highest harmonic index in use plus one, so points at
                    // indices 3 and 7 make bins 0 to 7 be computed for that row.
                    count = std::max (count, plan.pointHarmonic[static_cast<size_t> (k)] + 1);
                }
            }
        }

        const auto cancelled = ComputeCancelledBins (grid, note, cache, position, ring);
        PartialBins bins;
        for (int h = 1; h <= kPartials; ++h)
        {
            const auto slot = static_cast<size_t> (2 * h - 1);
            if (! cache.plans[slot].usable)
                continue;
            bins.value[static_cast<size_t> (h - 1)] = cancelled.value[slot];
            // The constant keeps the noise of a present partial above 0, which callers use as the
            // test for presence. A leak of 0.01 gives 0.00056.
            bins.noise[static_cast<size_t> (h - 1)] = 0.04f * cancelled.leakMagnitude[slot] + 0.00016f;
        }
        return bins;
    }
}
