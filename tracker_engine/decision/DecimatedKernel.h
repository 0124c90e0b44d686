#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

// The decision stage's kernels work on the input decimated by four. A kernel of T taps at frequency F holds
// w_j · e^{i·2π·F·(4j + 1)/rate}, j = 0 .. T - 1, with w a Hann window sampled at half-integer points whose taps sum
// to 1, all in single precision.
//
// Kernels are applied newest first: tap j meets the input smoothed by [1, 2, 1] / 4 around sample end - 4j - 2, that
// is 4j + 1 samples before the newest sample end - 1. A steady sinusoid A·cos(2π·F·n/rate + θ) then gives about
// (A/2)·e^{i(2π·F·(end - 1)/rate + θ)}: the result turns forwards by 2π·F·Δ/rate when end moves on by Δ samples, which
// is how the measurements of later positions take out a partial's nominal rotation.
namespace decision73
{
    using DecimatedKernel = std::vector<std::complex<float>>;

    // 2π in single precision.
    inline constexpr float kTwoPi = 6.2831855f;

    // The equal-tempered frequency of MIDI note n, 440 · 2^((n - 69) / 12), in single precision.
    float NoteHz (int note) noexcept;

    // Tap j of a Hann window of taps points sampled at half-integer points and scaled by 1/taps:
    // (1 - cos(2π·(j + 0.5)/taps)) / taps.
    float HalfSampleHann (int j, int taps) noexcept;

    // Resizes kernel to taps elements and fills it with the windowed exponential at frequencyHz.
    void FillDecimatedKernel (DecimatedKernel& kernel, int taps, float frequencyHz, int sampleRate);

    // Σ_j kernel[j] · (x[end - 4j - 1] + 2·x[end - 4j - 2] + x[end - 4j - 3]) / 4 over a ring of samples whose
    // running index n sits at n AND mask. The caller makes sure the samples are still in the ring.
    std::complex<float> ApplyDecimatedKernel (const std::complex<float>* kernel, size_t taps, const float* ring,
                                              uint64_t mask, uint64_t end) noexcept;
}
