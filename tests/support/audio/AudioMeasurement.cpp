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

    double PeakFrequency (const float* samples, int count, double sampleRate, double lowHz, double highHz)
    {
        const auto power = PowerSpectrum (samples, count);
        const double binHz = sampleRate / count;
        const auto first = (size_t) std::max (1.0, std::ceil (lowHz / binHz));
        const auto last = std::min (power.size() - 2, (size_t) std::floor (highHz / binHz));
        size_t best = first;
        for (size_t k = first; k <= last; ++k)
            if (power[k] > power[best])
                best = k;
        const double a = std::log (std::max (power[best - 1], 1e-300));
        const double b = std::log (std::max (power[best], 1e-300));
        const double c = std::log (std::max (power[best + 1], 1e-300));
        const double denominator = a - 2.0 * b + c;
        const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        return ((double) best + offset) * binHz;
    }

    double GoertzelAmplitude (const float* samples, int count, double frequency, double sampleRate)
    {
        const double w = 2.0 * M_PI * frequency / sampleRate;
        const double coefficient = 2.0 * std::cos (w);
        double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
        for (int i = 0; i < count; ++i)
        {
            const double hann = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / count);
            windowSum += hann;
            const double s0 = hann * samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double re = s1 - s2 * std::cos (w);
        const double im = s2 * std::sin (w);
        return windowSum > 0.0 ? 2.0 * std::hypot (re, im) / windowSum : 0.0;
    }

    std::complex<double> FrequencyResponse (const float* impulseResponse, int count, double frequency,
                                            double sampleRate)
    {
        const double w = 2.0 * M_PI * frequency / sampleRate;
        std::complex<double> sum = 0.0;
        for (int i = 0; i < count; ++i)
            sum += static_cast<double> (impulseResponse[i]) * std::polar (1.0, -w * i);
        return sum;
    }

    std::vector<double> TonePhases (const float* samples, int count, double frequency, double sampleRate, int window,
                                    int hop)
    {
        std::vector<double> phases;
        const double w = 2.0 * M_PI * frequency / sampleRate;
        for (int start = 0; hop > 0 && start + window <= count; start += hop)
        {
            double re = 0.0, im = 0.0;
            for (int i = start; i < start + window; ++i)
            {
                const double hann = 0.5 - 0.5 * std::cos (2.0 * M_PI * (i - start + 0.5) / window);
                re += hann * samples[i] * std::cos (w * i);
                im -= hann * samples[i] * std::sin (w * i);
            }
            double phase = std::atan2 (im, re);
            if (! phases.empty())
                phase = phases.back() + std::remainder (phase - phases.back(), 2.0 * M_PI);
            phases.push_back (phase);
        }
        return phases;
    }

    double DecayRate (const float* samples, int count, double sampleRate, int window)
    {
        double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
        int n = 0;
        for (int start = 0; window > 0 && start + window <= count; start += window, ++n)
        {
            const double t = (start + 0.5 * window) / sampleRate;
            const double l = std::log (std::max (Rms (samples + start, window), 1e-300));
            st += t;
            sl += l;
            stt += t * t;
            stl += t * l;
        }
        const double denominator = n * stt - st * st;
        return n > 1 && denominator > 0.0 ? -(n * stl - st * sl) / denominator : 0.0;
    }
}
