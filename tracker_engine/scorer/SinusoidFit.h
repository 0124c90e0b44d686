#pragma once

#include "tracker_engine/core_tracker/ProjectionWindow.h"

#include <complex>
#include <cstdint>

// A ring of input samples: length slots, the next sample written at writeIndex.
struct SampleRingView
{
    const float* samples = nullptr;
    int32_t length = 0;
    int32_t writeIndex = 0;
};

// One weighted least-squares fit of a constant plus one to three sinusoids of known frequencies. A failed fit keeps
// what was reached: all zero after a refused argument, the partial energy after a non-finite sample, the smallest
// pivot after a failed elimination.
struct SinusoidFitResult
{
    bool ok = false;
    // The first frequency's complex amplitude (its cosine coefficient and the negated sine coefficient), with the
    // phase referred to the window's oldest sample.
    double re = 0.0;
    double im = 0.0;
    double amplitude = 0.0;
    // Twice the magnitude of the plain windowed projection onto the first frequency, before the joint solve.
    double transformAmplitude = 0.0;
    double offset = 0.0;
    double smallestPivot = 0.0;
    double residual = 0.0;
    // Weighted energy of the window.
    double energy = 0.0;
    int32_t frequencyCount = 0;
};

// Sum over the window of its weights times e^(i·2π·frequency·n/rate), in closed form.
std::complex<double> HannPhasorSum (const ProjectionWindow& window, double frequency) noexcept;

// Fits the window's newest stretch of ring that ends delay samples before the newest sample. frequencies holds
// count (1..3) values in Hz, the first the one reported; all must be finite, positive, below 0.45 of the window's
// rate and at least 1e-6 Hz apart; delay plus the window's length must not exceed the ring's length. A pivot below
// pivotFloor means the frequencies are too close for the window to tell apart.
void FitSinusoids (SinusoidFitResult& result, const ProjectionWindow& window, const SampleRingView& ring,
                   const double* frequencies, int32_t count, int32_t delay, double pivotFloor) noexcept;

// The fit over the capture ring, with the stricter pivot floor its callers rely on.
void FitSinusoidsLeastSquares (SinusoidFitResult& result, const ProjectionWindow& window, const SampleRingView& captureRing,
                               const double* frequencies, int32_t count, int32_t delay) noexcept;

// The fit over the analysis ring.
void FitSinusoidsOnRing (SinusoidFitResult& result, const ProjectionWindow& window, const SampleRingView& analysisRing,
                         const double* frequencies, int32_t count, int32_t delay) noexcept;
