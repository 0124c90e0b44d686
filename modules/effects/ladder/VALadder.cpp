/*
 * Solves a four-stage ladder with global feedback in one pass per sample. UpdateCoefficients turns
 * cutoff, resonance and mode into stage gains, feedback weights and mix factors. ProcessSample
 * combines them with the z stored in each stage, so the coefficients have to be ready before the
 * first sample.
 */
#include "modules/effects/ladder/VALadder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void VALadder::UpdateCoefficients() noexcept
{
    // At zero resonance an unchanged cutoff skips the work, so a new mode or rate then needs
    // lastCutoff reset.
    if (cutoff == lastCutoff && resonance == 0.0)
        return;
    lastCutoff = cutoff;
    // Kept under 4, where a linear four-pole ladder starts to oscillate by itself.
    k = std::clamp (4.0 * resonance + resonanceOffset, 0.0, 3.88);
    // The tangent warp as a polynomial: no transcendental function per update.
    x = (float) (cutoff * 2.0 * std::numbers::pi * T * 0.5);
    const float t = x * (3.1415927f + x * x * (10.108047f + 55.787388f * x * x));
    g = (double) t * 2.0 * sampleRate * T * 0.5;
    const double stageGain = g / (1.0 + g);
    for (auto& stage : stages)
        stage.G = stageGain;
    // Each weight carries a stage's state through the stages after it: three for the first, hence
    // the cube.
    stages[0].beta = stageGain * stageGain * stageGain / (1.0 + g);
    stages[1].beta = stageGain * stageGain / (1.0 + g);
    stages[2].beta = stageGain / (1.0 + g);
    stages[3].beta = 1.0 / (1.0 + g);
    G4 = stageGain * stageGain * stageGain * stageGain;
    alpha0 = 1.0 / (1.0 + k * G4);

    static constexpr double mixes[6][5] = { { 0, 0, 0, 0, 1 }, { 0, 0, 1, 0, 0 }, { 0, 0, 4, -8, 4 },
                                            { 0, 2, -2, 0, 0 }, { 1, -4, 6, -4, 1 }, { 1, -2, 1, 0, 0 } };
    const auto& m = mixes[mode >= 1 && mode <= 5 ? mode : 0];
    A = m[0];
    B = m[1];
    C = m[2];
    D = m[3];
    E = m[4];
}

double VALadder::ProcessSample (double input) noexcept
{
    double feedback[4];
    double sigma = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        const auto& s = stages[i];
        feedback[i] = s.beta * (s.z + s.auxiliaryInput * s.delta);
        sigma += feedback[i];
    }
    // Solves u = input - k * (G4 * u + sigma) for u. sigma must come from the states as they were
    // before the loop below changes them.
    const double u = (input - k * sigma) * alpha0;
    double y[4];
    double w = u;
    for (int i = 0; i < 4; ++i)
    {
        auto& s = stages[i];
        const double xn = s.gamma * w + s.auxiliaryInput + s.epsilon * feedback[i];
        const double v = (s.a0 * xn - s.z) * s.G;
        const double lp = v + s.z;
        s.z = v + lp;
        y[i] = lp;
        w = lp;
    }
    const double out = A * u + B * y[0] + C * y[1] + D * y[2] + E * y[3];
    float s = (float) (2.0 * saturationDrive + saturationBase);
    if (s < 0.0f)
        s = 0.0f;
    // Between the limits s blends the two signals: 0.5 takes half of each.
    if (s > 0.01f && s < 1.0f)
        return (1.0 - s) * out + (double) std::tanh (3.5f * (float) out) * s;
    if (s >= 1.0f)
        return std::tanh (3.5f * (float) (out * s));
    return out;
}
