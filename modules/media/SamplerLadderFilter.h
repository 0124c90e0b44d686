#pragma once

#include <array>
#include <cstdint>

// A four-stage transistor-ladder low-pass with resonance: zero-delay feedback over trapezoidal stages, a tanh-like
// saturation at the input and in every stage with first-order antiderivative anti-aliasing, and Newton steps inside
// each stage. Per sample it calls no transcendental function; SetCutoff computes the tangent once.
class SamplerLadderFilter
{
public:
    // Cutoff min(0.49 × rate, 1000 Hz).
    explicit SamplerLadderFilter (float sampleRate = 48000.0f);

    // The caller keeps fc at or below 0.49 × rate.
    void SetCutoff (float fc);
    float Process (float x);

    float Cutoff() const { return cutoff; }

    // Output weights of the input saturation and the four stages; the default is the four-pole low-pass.
    std::array<double, 5> mix { 0.0, 0.0, 0.0, 0.0, 1.0 };
    double k = (double) 0.4f;
    double drive = 0.312;
    double driveSlope = 0.05;
    bool levelDependent = true;
    double inputGain = 1.0;
    int32_t iterations = 2;

private:
    // The saturation's memory for its antiderivative form.
    struct Memory
    {
        double input = 0.0;
        double integral = 0.0;
        double drive = 0.0;
    };

    double Drive (double x) const;
    double ProcessStage (int32_t i, double x);

    float cutoff;
    float rate;
    double g = 0.0;
    double h = 0.0;
    double g4 = 0.0;
    double norm = 1.0;
    std::array<double, 4> feedbackWeights {};
    std::array<double, 4> state {};
    std::array<Memory, 4> stageMemory {};
    Memory inputMemory;
};
