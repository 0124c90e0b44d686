#pragma once

#include "tracker_engine/scorer/DecimatedFrame.h"

#include <cstdint>

// How much of a signal's odd-harmonic part (relative to a period) its periodic prediction explains, from the
// half-period differences of both.
struct HalfPeriodFit
{
    // The share of the odd part left unexplained.
    double oddResidual = 0.0;
    // The odd part's energy over the weighted signal energy.
    double oddEnergy = 0.0;
    // The largest minus the smallest of the four stretch gains.
    double gainSpread = 0.0;
};

// Regresses the half-period difference of x on that of the frame's prediction (signalA - signalB) and its slope in
// four overlapping stretches of n samples (n >= 2), and writes x minus the fitted prediction to residual (n
// samples). Reads indices up to n + period/2 + 1 of x and of the frame's signals.
HalfPeriodFit FitHalfPeriodOddPart (const float* x, const DecimatedFrame& frame, int32_t n, float* residual,
                                   double rate, double period) noexcept;
