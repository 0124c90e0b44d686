/*
 * Builds a Hann window whose weights sum to 1 by scaling each raised-cosine term by 2/length;
 * Configure checks its arguments before touching any state, then leaves the weights to SetLength.
 */
#include "tracker_engine/core_tracker/ProjectionWindow.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

ProjectionWindow::ProjectionWindow()
{
    rate = 48000.0;
    SetLength (std::llround (576.0));
}

void ProjectionWindow::Configure (double newRate, double milliseconds)
{
    // Written so that NaN fails every test.
    if (! (newRate >= 32000.0 && newRate <= 96000.0) || ! (milliseconds >= 3.0 && milliseconds <= 32.0))
        throw std::invalid_argument ("Projection window configuration");
    // The accepted ranges give 96 samples (3 ms at 32 kHz) to 3072 (32 ms at 96 kHz), inside
    // SetLength's limits.
    rate = newRate;
    SetLength (std::llround (milliseconds * newRate * 0.001));
}

void ProjectionWindow::SetLength (long long samples)
{
    if (samples < 8 || samples > kCapacity)
        throw std::invalid_argument ("Projection window capacity");
    length = static_cast<int32_t> (samples);
    for (int32_t k = 0; k < length; ++k)
        weights[static_cast<size_t> (k)] = 2.0 * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * k / length)) / length;
}
