#pragma once

#include "tracker_engine/decision/DecimatedKernel.h"

#include <array>
#include <complex>
#include <cstdint>

// 24-ms kernels at harmonics 1 to 6 of MIDI notes 49 to 78 and one analysis bin below and above each, with the
// window's complex response over ±6 bins.
namespace decision73
{
    class ThreeBinKernelBank
    {
    public:
        static constexpr int kFirstNote = 49;
        static constexpr int kNotes = 30;
        static constexpr int kHarmonics = 6;
        static constexpr int kOffsets = 3;
        static constexpr int kResponseSteps = 769;
        // windowResponse steps per bin; entry kResponseCentre is offset 0.
        static constexpr int kStepsPerBin = 64;
        static constexpr int kResponseCentre = 384;

        explicit ThreeBinKernelBank (int sampleRate);

        int32_t sampleRate;
        int32_t taps;
        int32_t windowSpan;
        int32_t spanSamples;
        float binHz;
        // [note - 49][harmonic - 1][offset + 1]: the harmonic shifted by offset bins.
        std::array<std::array<std::array<DecimatedKernel, kOffsets>, kHarmonics>, kNotes> kernels;
        // Entry d + 384: the window's response at d/64 of a bin, phase measured from the start of the stretch.
        std::array<std::complex<float>, kResponseSteps> windowResponse {};
        // [harmonic - 1][offset + 1]: e^{i·0.14·offset·k}.
        std::array<std::array<std::complex<float>, kOffsets>, kHarmonics> lagRotations {};
    };
}
