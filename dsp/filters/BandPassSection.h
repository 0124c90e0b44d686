#pragma once

#include <cmath>
#include <numbers>

// A state-variable band-pass in the topology-preserving (trapezoidal) form, in double precision: unity gain at its
// centre frequency.
struct BandPassSection
{
    // The centre must lie below half the rate.
    void Tune (double frequency, double quality, double sampleRate)
    {
        g = std::tan (std::numbers::pi * frequency / sampleRate);
        k = 1.0 / quality;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // The band output for one input sample.
    double Step (double x)
    {
        const double y3 = x - ic2;
        const double y1 = a1 * ic1 + a2 * y3;
        const double y2 = ic2 + a2 * ic1 + a3 * y3;
        ic1 = 2.0 * y1 - ic1;
        ic2 = 2.0 * y2 - ic2;
        return k * y1;
    }

    double ic1 = 0.0;
    double ic2 = 0.0;
    double g = 0.0;
    double k = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    double a3 = 0.0;
};
