#pragma once

#include <array>
#include <complex>
#include <cstdint>

// For MIDI notes 49 to 78 and harmonics 1 to 6: the conjugate of the phase each harmonic advances over one analysis
// span when the note is detuned by -36 to +36 cents.
namespace decision73
{
    class DetunePhaseTable
    {
    public:
        static constexpr int kFirstNote = 49;
        static constexpr int kNotes = 30;
        static constexpr int kLowestCents = -36;
        static constexpr int kDetunings = 73;
        static constexpr int kHarmonics = 6;
        static constexpr int kLags = 5;

        DetunePhaseTable (int sampleRate, int spanSamples);

        int32_t sampleRate;
        int32_t spanSamples;
        // [note - 49][cents + 36][harmonic - 1]
        std::array<std::array<std::array<std::complex<float>, kHarmonics>, kDetunings>, kNotes> phases {};
        // Row m + 2, harmonic k: e^{i·0.11·m·k} for m = -2 to +2.
        std::array<std::array<std::complex<float>, kHarmonics>, kLags> lagRotations {};
    };
}
