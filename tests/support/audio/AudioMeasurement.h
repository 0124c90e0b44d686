#pragma once

#include <vector>

// Levels and spectra of rendered audio, for the tests of effects and amps.
namespace AudioMeasurement
{
    double Rms (const float* samples, int count);
    double Peak (const float* samples, int count);
    double Db (double ratio);

    void FillSine (float* out, int count, double amplitude, double frequency, double sampleRate, double phase = 0.0);

    // Hann-windowed power per bin (0 to count / 2 - 1) of count samples; count a power of two from 32.
    std::vector<double> PowerSpectrum (const float* samples, int count);

    // The power of the bins more than guardBins away from every multiple of fundamental below Nyquist and from DC:
    // what aliasing and noise add to a periodic signal.
    double PowerOutsideHarmonics (const std::vector<double>& power, double sampleRate, double fundamental,
                                  int guardBins);
}
