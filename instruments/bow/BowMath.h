#pragma once

#include <algorithm>
#include <cmath>

// Control values reach the bowed-string model only clamped, and a value that is not finite only as its fallback.
inline double ClampOr (double value, double low, double high, double fallback)
{
    return std::isfinite (value) ? std::clamp (value, low, high) : fallback;
}

// (3 - 2a)·a², the fade every stage of the model uses.
inline double Smoothstep (double a)
{
    return (3.0 - 2.0 * a) * a * a;
}

// 1 - e^(-1/(T·fs)): the one-pole coefficient of a time constant T.
inline double TimeConstantCoefficient (double seconds, double sampleRate)
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

// 1 - e^(-2π·f/fs): the one-pole coefficient of a corner frequency f.
inline double CornerCoefficient (double frequency, double sampleRate)
{
    return 1.0 - std::exp (-2.0 * M_PI * frequency / sampleRate);
}
