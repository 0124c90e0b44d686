#pragma once

#include <array>
#include <cstdint>

// The scorer's capture ring: kLength samples, the next one written at write (the newest at write - 1).
struct CaptureRingView
{
    static constexpr int32_t kLength = 8192;

    const float* samples = nullptr;
    int32_t write = 0;
};

// How periodic the recent input is at a note's period, from a comb echo one and two period multiples back.
struct CombCorrelation
{
    // The best normalised correlation of the five period trials.
    float correlation = 0.0f;
    // Comb-residual over signal energy in the newest 10 ms.
    float residualRatio = 0.0f;
    // The newest 10 ms of comb residual against the 10 ms 71 ms earlier.
    float residualGrowth = 0.0f;
    // As residualGrowth for the residual's changes between evaluation points.
    float slopeGrowth = 0.0f;
    // The best trial's period correction: +36, +18, 0, -18 or -36 cents.
    float cents = 0.0f;
};

// The comb the residual is measured with: a gain and two lags in samples.
struct CombSetting
{
    double rate = 0.0;
    CaptureRingView ring;
    double gain = 1.0;
    double lag1 = 0.0;
    double lag2 = 0.0;
};

// Signal, comb-residual and residual-change energies of the 10 ms that end age seconds before the newest sample.
std::array<double, 3> MeasureCombResidual (const CombSetting& comb, double age) noexcept;

// Measures the ring's periodicity at MIDI note (rate in Hz). A note so low that the comb would reach past the
// ring's oldest sample is not measured: correlation 0 and ratios 1.
CombCorrelation MeasureCombCorrelation (const CaptureRingView& ring, double rate, float note) noexcept;
