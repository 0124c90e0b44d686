#include "tests/support/audio/AudioMeasurement.h"

#include "dsp/fft/FFT.h"

#include <algorithm>
#include <cmath>

namespace AudioMeasurement
{
    double Rms (const float* samples, int count)
    {
        double sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += (double) samples[i] * samples[i];
        return count > 0 ? std::sqrt (sum / count) : 0.0;
    }

    double Peak (const float* samples, int count)
    {
        double peak = 0.0;
        for (int i = 0; i < count; ++i)
            peak = std::max (peak, (double) std::abs (samples[i]));
        return peak;
    }

    double Db (double ratio)
    {
        return 20.0 * std::log10 (ratio);
    }

    void FillSine (float* out, int count, double amplitude, double frequency, double sampleRate, double phase)
    {
        const double step = 2.0 * M_PI * frequency / sampleRate;
        for (int i = 0; i < count; ++i)
            out[i] = (float) (amplitude * std::sin (phase + step * i));
    }

    std::vector<double> PowerSpectrum (const float* samples, int count)
    {
        auto fft = CreateFFT ((uint32_t) count);
        float* input = fft->Input();
        for (int i = 0; i < count; ++i)
            input[i] = samples[i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / count));
        const std::complex<float>* spectrum = fft->InputSpectrum();
        std::vector<double> power ((size_t) count / 2);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] = std::norm (std::complex<double> (spectrum[k]));
        return power;
    }

    double PowerOutsideHarmonics (const std::vector<double>& power, double sampleRate, double fundamental,
                                  int guardBins)
    {
        const double binHz = sampleRate / (2.0 * (double) power.size());
        double outside = 0.0;
        for (size_t k = 0; k < power.size(); ++k)
        {
            const double harmonic = std::round (k * binHz / fundamental);
            if (std::abs ((double) k - harmonic * fundamental / binHz) > guardBins)
                outside += power[k];
        }
        return outside;
    }
}
