/*
 * Stateless arithmetic: callers keep the running gain and meter reading and pass them back each
 * block.
 */
#include "modules/notes/GainLaw.h"

#include <algorithm>
#include <cmath>

float GainLaw::KnobDecibels (float value)
{
    return std::clamp (value, 0.0f, 1.0f) * 50.0f - 40.0f;
}

double GainLaw::Glide (double gain, float decibels)
{
    // At -100 dB or less the target is exactly zero.
    const double target = decibels > -100.0f ? std::pow (10.0, (double) decibels / 20.0) : 0.0;
    return 0.98 * gain + 0.02 * target;
}

float GainLaw::NextMeter (float previous, double meanSquare)
{
    // The branch keeps log10 away from zero.
    const double normalised = meanSquare > 0.0 ? (std::max (20.0 * std::log10 (std::sqrt (meanSquare)), -100.0) + 90.0) / 90.0
                                               : -10.0 / 90.0;
    return std::max ((float) normalised, 0.9f * previous);
}

int32_t GainLaw::RoundedDecibels (float value)
{
    // Flooring after adding 0.5 turns -1.5 into -1.
    return (int32_t) std::floor ((double) KnobDecibels (value) + 0.5);
}
