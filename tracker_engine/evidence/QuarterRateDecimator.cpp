/*
 * Designs the low-pass once in the constructor, then filters a stream cut into blocks of any size,
 * since the phase and both write positions carry over between calls to Push. Reset clears the
 * signal but keeps the taps.
 */
#include "tracker_engine/evidence/QuarterRateDecimator.h"

#include <cmath>

namespace agreement57
{
    QuarterRateDecimator::QuarterRateDecimator()
    {
        double values[kTaps];
        double sum = 0.0;
        for (int32_t j = 0; j < kTaps; ++j)
        {
            const int32_t g = j - 15;
            // The centre tap is the limit of the sinc at zero, 2 * 0.109, where the quotient would
            // be 0 / 0.
            const double sinc = g == 0 ? 0.218 : std::sin (0.68486719848257493 * g) / (M_PI * g);
            values[j] = (0.5 + 0.5 * std::cos (2.0 * M_PI * g / 30.0)) * sinc;
            sum += values[j];
        }
        for (int32_t j = 0; j < kTaps; ++j)
            taps[static_cast<size_t> (j)] = static_cast<float> (values[j] / sum);
    }

    void QuarterRateDecimator::Push (const float* samples, size_t count) noexcept
    {
        for (size_t n = 0; n < count; ++n)
        {
            const float x = samples != nullptr ? samples[n] : 0.0f;
            line[static_cast<size_t> (lineIndex)] = x;
            line[static_cast<size_t> (lineIndex + kLineLength)] = x;
            lineIndex = (lineIndex + 1) & (kLineLength - 1);
            const int32_t old = phase;
            phase = (phase + 1) & 3;
            if (old != 3)
                continue;
            // lineIndex now points at the oldest of 32 samples, so starting one later leaves the
            // newest 31. Their order does not affect the sum, as the taps are symmetric.
            const float* newest = &line[static_cast<size_t> (lineIndex + 1)];
            float y = 0.0f;
            for (int32_t j = 0; j < kTaps; ++j)
                y += taps[static_cast<size_t> (j)] * newest[j];
            ring[static_cast<size_t> (writeIndex)] = y;
            ring[static_cast<size_t> (writeIndex + kRingLength)] = y;
            writeIndex = (writeIndex + 1) & (kRingLength - 1);
        }
    }

    void QuarterRateDecimator::Reset() noexcept
    {
        line.fill (0.0f);
        ring.fill (0.0f);
        phase = 0;
        lineIndex = 0;
        writeIndex = 0;
    }
}
