#pragma once

#include "tests/support/audio/AudioMeasurement.h"

#include <cmath>
#include <vector>

// The frequency of the strongest line within 60 cents of a guess, by a fine scan of single-bin transforms over a
// long window: a resolution far below a cent where a peak-picked spectrum would have bins tens of cents wide.
inline double PitchNear (const std::vector<float>& signal, int start, int count, double guess, double sampleRate)
{
    double best = guess;
    double bestAmplitude = -1.0;
    for (double cents = -60.0; cents <= 60.0; cents += 0.25)
    {
        const double frequency = guess * std::exp2 (cents / 1200.0);
        const double amplitude = AudioMeasurement::GoertzelAmplitude (signal.data() + start, count, frequency, sampleRate);
        if (amplitude > bestAmplitude)
        {
            bestAmplitude = amplitude;
            best = frequency;
        }
    }
    return best;
}

inline double Cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}
