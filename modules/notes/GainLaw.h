#pragma once

#include <cstdint>

// What Gain and String Gain share: the knob's decibels, the per-block glide toward the knob's gain, and the level
// meter's law.
namespace GainLaw
{
    // clamp(v, 0, 1) * 50 - 40: -40 dB at 0, exactly 0 dB at 0.8, +10 dB at 1.
    float KnobDecibels (float value);
    // One block of the glide: 0.98 * gain + 0.02 * 10^(dB / 20).
    double Glide (double gain, float decibels);
    // The meter after a block whose mean square is meanSquare: (dB + 90) / 90 (dB at least -100; -10/90 for
    // silence) or 0.9 of the previous reading, whichever is larger.
    float NextMeter (float previous, double meanSquare);
    // "%idB" with the decibels rounded half up.
    int32_t RoundedDecibels (float value);
}
