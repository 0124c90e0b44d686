#pragma once

#include <array>
#include <complex>
#include <cstdint>

// The fixed 2048-point transform tables of the neighbour check and its work buffer, built once with the scorer.
struct SpectralPeakScratch
{
    static constexpr int32_t kSize = 2048;

    SpectralPeakScratch() noexcept;

    std::array<std::complex<float>, kSize / 2> twiddles {};
    std::array<uint16_t, kSize> bitReverse {};
    std::array<std::complex<float>, kSize> work {};
};

struct ResidualPeak
{
    // Hz, interpolated between bins.
    double frequency = 0.0;
    double amplitude = 0.0;
};

// The strongest local maxima of the transform in the scratch's work buffer between 70 and 3650 Hz at rate, largest
// first (lower frequency first among equals); unused entries are zero.
using ResidualPeakList = std::array<ResidualPeak, 22>;
ResidualPeakList FindResidualPeaks (const SpectralPeakScratch& scratch, double rate) noexcept;

enum class NeighbourRule
{
    // The candidate's series must beat both neighbours and hold support of its own.
    strict,
    // Enough for a candidate an octave above a confirmed note: little support from the odd harmonics of the octave
    // below, or rivals barely ahead.
    lenient
};

// Whether the strongest peaks (70..3650 Hz) of the Hann-windowed signal's spectrum support the harmonic series of
// note better than those a semitone above and below. Reads n (at most 2048) samples of signal and window at rate Hz
// and overwrites the scratch's work buffer.
bool CheckNoteAgainstNeighbours (SpectralPeakScratch& scratch, const float* signal, const double* window, int32_t n,
                                 int32_t note, double rate, NeighbourRule rule = NeighbourRule::strict) noexcept;
