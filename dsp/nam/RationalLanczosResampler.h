#pragma once

#include <cstdint>
#include <vector>

// Converts one mono stream between two whole-number rates with a 24-tap Lanczos kernel (a = 12). Positions are exact
// integer phases: with g the rates' greatest common divisor, an input sample is output rate / g phase units long and
// an output sample input rate / g.
class RationalLanczosResampler
{
public:
    static constexpr int ringLength = 131072;
    static constexpr int taps = 24;

    // A rate with a fractional part is truncated, with a warning on the standard error stream.
    RationalLanczosResampler (double inputRate, double outputRate);

    void Push (const float* samples, int n);
    // How many more input samples the given number of outputs needs.
    int InputsNeeded (int outputs) const;
    // Writes up to max outputs; returns how many were written.
    int Produce (float* destination, int max);
    // Moves both phases back by the output phase, so they never grow without bound.
    void Rebase();
    // Silences the stored input and keeps every position.
    void ClearRing();

    int64_t InputStep() const { return inputStep; }
    int64_t OutputStep() const { return outputStep; }
    int64_t Unit() const { return unit; }
    int64_t InputPhase() const { return inputPhase; }
    int64_t OutputPhase() const { return outputPhase; }

private:
    std::vector<float> ring;
    int writeIndex = 0;
    int64_t inputPhase = 0, outputPhase = 0;
    int64_t inputStep, outputStep, unit;
};
