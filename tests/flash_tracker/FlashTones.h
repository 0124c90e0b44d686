#pragma once

#include <cmath>
#include <numbers>
#include <vector>

// A harmonic tone whose pitch moves along pitchAt (Hz at a time in seconds): eight harmonics falling as 1/h,
// starting at onset and lasting duration, at the level.
template <typename PitchAt>
void AddGlidingTone (std::vector<float>& out, int rate, double onset, double duration, float level, PitchAt pitchAt)
{
    double phase = 0.0;
    const auto first = (size_t) (onset * rate);
    const auto length = (size_t) (duration * rate);
    for (size_t i = 0; i < length && first + i < out.size(); ++i)
    {
        const double t = (double) i / rate;
        phase += 2.0 * std::numbers::pi * pitchAt (onset + t) / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin (h * phase) / h;
        out[first + i] += level * (float) v;
    }
}

inline void AddTone (std::vector<float>& out, int rate, double onset, double duration, float level, double hz)
{
    AddGlidingTone (out, rate, onset, duration, level, [hz] (double) { return hz; });
}
