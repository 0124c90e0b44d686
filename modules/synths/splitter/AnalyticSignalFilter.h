#pragma once

#include <complex>
#include <cstdint>

// Turns a real signal into an analytic one, band-limited to 20 kHz (at most 0.46 of the rate): twelve complex
// first-order sections whose summed response is close to 2 for positive frequencies and close to 0 for negative
// ones, so the real output carries the input band with a frequency-dependent phase shift and the imaginary output
// the same band a quarter period apart.
class AnalyticSignalFilter
{
public:
    static constexpr int32_t sectionCount = 12;

    explicit AnalyticSignalFilter (double sampleRate);

    std::complex<double> Step (double x);

private:
    std::complex<double> residues[sectionCount];
    std::complex<double> poles[sectionCount];
    std::complex<double> states[sectionCount] {};
    double directGain = 0.0;
};
