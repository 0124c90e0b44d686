#pragma once

#include "tracker_engine/scorer/DecimatedFrame.h"

#include <array>
#include <complex>
#include <cstdint>

// One harmonic's windowed DFT of the signal (x) and of its periodic prediction (y).
struct HarmonicPair
{
    std::complex<double> x;
    std::complex<double> y;
};

// The time shift (in periods) and gain that best map the prediction onto the signal, and how another candidate's
// harmonics compare under it.
struct HarmonicShiftFit
{
    // The callers pass odd harmonics up to 13 or harmonics 1..7, never more than this many pairs.
    static constexpr int32_t kMaxPairs = 7;

    double shift = 0.0;
    double gain = 1.0;
    // The best trial's squared error over the signal's energy.
    double fitResidual = 0.0;
    double residualToX = 0.0;
    double residualToDiff = 0.0;
    double energyRatio = 0.0;
    // The prediction's energy over the searched pairs.
    double energyY = 0.0;
};

// Hann-weighted DFT at f cycles per sample of count samples from start of the frame's signalA (.x) and signalB (.y),
// phase referenced to the newest sample; zeros when count <= 0.
std::array<std::complex<double>, 2> WindowedDftPair (const DecimatedFrame& frame, int32_t start, int32_t count,
                                                     double f) noexcept;

// Searches shifts over +-0.26 period for pairs of the odd harmonics 1, 3, 5, ... (count clamped to kMaxPairs).
HarmonicShiftFit SearchHarmonicShift (const HarmonicPair* pairs, int32_t count) noexcept;

// Applies fit, found at one fundamental, to the pairs of harmonics 1, 2, 3, ... of a candidate at ratio times that
// fundamental (count clamped to kMaxPairs).
HarmonicShiftFit ApplyHarmonicShift (const HarmonicPair* pairs, int32_t count, double ratio,
                                     HarmonicShiftFit fit) noexcept;
