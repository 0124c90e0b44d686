#pragma once

#include <cstdint>

// One stage of the ladder: a trapezoidal one-pole whose feedback output the ladder sums to close its loop without
// a unit delay.
struct VAOnePoleFilter
{
    virtual ~VAOnePoleFilter() = default;

    double G = 1.0;
    double beta = 0.0;
    double gamma = 1.0;
    double delta = 0.0;
    double epsilon = 0.0;
    double a0 = 1.0;
    double auxiliaryInput = 0.0;
    double sampleRate = 44100.0;
    bool lowPass = true;
    double z = 0.0;
};

// A virtual-analog four-pole ladder: four one-poles in series, global feedback k resolved without delay, six
// responses mixed from the stage outputs, and a tanh output saturation. Users set the fields, call
// UpdateCoefficients, then ProcessSample once per sample.
struct VALadder
{
    void UpdateCoefficients() noexcept;
    double ProcessSample (double x) noexcept;

    VAOnePoleFilter stages[4];
    // 0 four-pole low-pass (also any value outside 1..5), 1 two-pole low-pass, 2 four-pole band-pass, 3 two-pole
    // band-pass, 4 four-pole high-pass, 5 two-pole high-pass.
    int32_t mode = 0;
    // -1 asks for a recomputation.
    double lastCutoff = -1.0;
    double resonanceOffset = 0.0;
    double k = 0.0;
    double G4 = 0.0;
    double alpha0 = 1.0;
    double A = 0.0, B = 0.0, C = 0.0, D = 0.0, E = 0.0;
    double cutoff = 0.0;
    double resonance = 0.0;
    double sampleRate = 44100.0;
    double T = 1.0 / 44100.0;
    double saturationBase = 0.0;
    double saturationDrive = 0.0;
    // The last warp values, for inspection.
    float x = 0.0f;
    double g = 0.0;
};
