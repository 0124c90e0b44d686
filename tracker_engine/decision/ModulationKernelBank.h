#pragma once

#include "tracker_engine/decision/DecimatedKernel.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

// The tables applied to a 40-ms stretch of input: the window, four slow modulation functions with their constant,
// linear and quadratic parts removed, the projections of windowed exponentials 23 to 119 Hz off a partial onto those
// functions, and per note and harmonic an 18-ms kernel and nine 40-ms kernels detuned by -40 to +40 cents.
namespace decision73
{
    class ModulationKernelBank
    {
    public:
        static constexpr int kFirstNote = 49;
        static constexpr int kNotes = 30;
        static constexpr int kHarmonics = 6;
        static constexpr int kDetunings = 9;
        static constexpr int kCentsPerDetuning = 10;
        static constexpr int kFunctions = 4;
        static constexpr int kOffsets = 50;

        struct Slot
        {
            DecimatedKernel shortKernel;
            // -40, -30, ... +40 cents; each already holds the 40-ms window.
            std::array<DecimatedKernel, kDetunings> detuned;
        };

        // A windowed exponential offsetHz away from a partial, projected onto the four modulation functions.
        struct OffsetProjection
        {
            float offsetHz = 0.0f;
            float energy = 0.0f;
            std::array<std::complex<float>, kFunctions> projections {};
        };

        using BasisRow = std::array<float, kFunctions>;

        explicit ModulationKernelBank (int sampleRate);

        int32_t sampleRate;
        int32_t taps;
        int32_t shortTaps;
        // The 256-sample blocks that cover the window.
        int32_t blockCount;
        std::vector<float> window;
        // Cosine and sine at 1.6 and at 3 cycles per window, before and after the smooth parts are removed.
        std::vector<BasisRow> rawBasis;
        std::vector<BasisRow> basis;
        // [note - 49][harmonic - 1]
        std::array<std::array<Slot, kHarmonics>, kNotes> notes;
        // -23, -27, ... -119 Hz, then +23 ... +119 Hz.
        std::array<OffsetProjection, kOffsets> offsets {};

    private:
        void BuildBasis();
    };
}
