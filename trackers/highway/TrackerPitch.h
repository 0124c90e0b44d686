#pragma once

#include <algorithm>
#include <cmath>

// The arithmetic the companion trackers share, in the single precision their thresholds were set in.

// Frequency of a fractional MIDI note: 6.875 Hz · 2^((p + 3) / 12).
inline float TrackerFrequency (float pitch)
{
    return static_cast<float> (6.875 * std::exp ((static_cast<double> (pitch) + 3.0) / 12.0 * 0.69314718055995));
}

// The inverse; 0 for frequencies below 1 Hz.
inline float TrackerPitch (float frequency)
{
    if (! (frequency >= 1.0f))
        return 0.0f;
    return static_cast<float> (12.0 * std::log2 (static_cast<double> (frequency) / 6.875) - 3.0);
}

// NormalisedLevel of a magnitude known to be above the gate.
inline double NormalisedLevelAboveGate (double magnitude, double gateDb)
{
    return (20.0 * std::log10 (magnitude) - gateDb) / (-gateDb);
}

// A magnitude's level between the gate (0) and full scale (1); 0 at or below the gate.
inline double NormalisedLevel (double magnitude, double gateDb)
{
    if (! (magnitude > std::pow (10.0, gateDb / 20.0)))
        return 0.0;
    return NormalisedLevelAboveGate (magnitude, gateDb);
}

// max(x / y, y / x).
inline float FrequencyRatio (float x, float y)
{
    return std::max (x / y, y / x);
}

// A 4096-entry spectrum read at a fractional bin by linear interpolation; 0 outside it.
inline float SpectrumAt (const float* spectrum, double position)
{
    if (! (position >= 0.0) || position >= 4095.0)
        return 0.0f;
    const auto i = static_cast<int> (position);
    const auto fraction = static_cast<float> (position - i);
    return spectrum[i] * (1.0f - fraction) + spectrum[i + 1] * fraction;
}
