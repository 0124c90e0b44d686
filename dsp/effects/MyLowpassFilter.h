#pragma once

#include <atomic>
#include <cstdint>

// The slow random modulation of the chorus voices: a four-stage transistor-ladder low-pass without resonance in
// zero-delay-feedback form, each stage's tanh replaced per sample by the gain tanh(x)/x at its state (a Padé form),
// so that every sample is a linear system solved exactly; the result times 80, clamped to -0.99..0.99.
class MyLowpassFilter
{
public:
    // Zeroed stages for the rate. Until this is called the filter outputs zeros.
    void SetSampleRate (double rate);
    // Takes effect at the next sample; another thread may set it.
    void SetCutoff (float hertz) { cutoff.store (hertz, std::memory_order_relaxed); }
    float GetCutoff() const { return cutoff.load (std::memory_order_relaxed); }

    void Process (const float* input, float* output, int32_t n);

private:
    std::atomic<float> cutoff { 20000.0f };
    double sampleRate = 0.0;
    double s[4] {};
    double previousInput = 0.0;
    double cachedCutoff = 0.0;
    double g = 0.0;
};
