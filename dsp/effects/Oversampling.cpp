/*
 * Computes the four biquad sections of the oversampling low-pass for a given factor, each with
 * unity gain at DC.
 */
#include "dsp/effects/Oversampling.h"

#include <cmath>
#include <numbers>

void DesignOversamplingBank (OversamplingBank& bank, int32_t factor, float sampleRate)
{
    // The section qualities of an eighth-order Butterworth: 1 / (2 cos((2k - 1) pi / 16)).
    static constexpr float qualities[4] = { 0.509795845f, 0.601345778f, 0.899978697f, 2.56293464f };
    // The rate cancels, leaving 0.49 / factor: factor 4 gives 0.1225 and k = tan(0.385), about
    // 0.405.
    const float c = (0.5f * sampleRate * 0.98f) / ((float) factor * sampleRate);
    const auto k = (float) std::tan (std::numbers::pi * (double) c);
    for (int32_t i = 0; i < 4; ++i)
    {
        auto& s = bank.sections[i];
        const float q = qualities[i];
        const float norm = 1.0f / (1.0f + k / q + k * k);
        s.b0 = k * k * norm;
        s.b1 = 2.0f * s.b0;
        s.b2 = s.b0;
        s.a1 = 2.0f * (k * k - 1.0f) * norm;
        s.a2 = (1.0f - k / q + k * k) * norm;
    }
}
