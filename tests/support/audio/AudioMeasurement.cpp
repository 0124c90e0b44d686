/*
 * Measures level, spectrum, pitch, decay and onset of sample buffers for the tests. The functions
 * keep no state and build on each other: the peak and centroid searches start from PowerSpectrum,
 * whose result PowerOutsideHarmonics also takes, ToneFrequency fits the phases from TonePhases,
 * HarmonicLevels repeats GoertzelAmplitude, and the decay and onset measures work on Rms per
 * window.
 */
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

    // Takes an amplitude ratio, not a power ratio: 0.5 gives about -6.02 dB, and 0 gives minus
    // infinity.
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

    // Hann-windowed, with count / 2 bins from 0 Hz up to but without half the sample rate. The
    // window's gain is not divided out, so compare bins with each other rather than reading them
    // as absolute levels.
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
            // With 2400 bins at 48 kHz a bin is 10 Hz wide. For a fundamental of 100 Hz and 3
            // guard bins, bin 13 counts as part of the harmonic at bin 10 and bin 14 as outside.
            // Harmonic 0 is guarded too, which leaves out the bins next to 0 Hz.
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
        // The search keeps off the first and last bins because the interpolation reads a neighbour
        // on each side.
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
        // The vertex of a parabola through the three log powers, in bins: 0, 2 and 1 give 0.5 * -1
        // / -3, a sixth of a bin upwards. A flat top stays at the bin's centre.
        const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
        return ((double) best + offset) * binHz;
    }

    // Runs a two-term recurrence tuned to one frequency, which need not fall on an FFT bin.
    // Dividing by the window's sum and doubling turns the result into the sine's peak amplitude,
    // so a steady sine of 0.5 reads about 0.5.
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

    // The Fourier sum at one frequency, without a window, so the whole response must lie within
    // count. At 0 Hz it is the plain sum of the samples.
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
                // The window is placed by i - start but the reference below turns with the
                // absolute i. A tone exactly at frequency therefore keeps the same phase in each
                // window, and a steady drift shows how far off it is.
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

    double ToneFrequency (const float* samples, int count, double nearHz, double sampleRate)
    {
        // At least 20 periods of the tone, and never under 2048 samples: 110 Hz at 48 kHz takes
        // 8727, 1000 Hz takes 2048. The tone must lie within sampleRate / (2 * hop) of nearHz,
        // 46.9 Hz for a hop of 512, or the unwrapping picks the wrong turn.
        const int window = std::max (2048, (int) (20.0 * sampleRate / nearHz));
        const int hop = window / 4;
        const auto phases = TonePhases (samples, count, nearHz, sampleRate, window, hop);
        const double n = (double) phases.size();
        // A slope needs two windows; a shorter buffer gives nearHz back unchanged.
        if (n < 2.0)
            return nearHz;
        const double meanX = (n - 1.0) / 2.0;
        double meanY = 0.0;
        for (const double phase : phases)
            meanY += phase / n;
        double covariance = 0.0, variance = 0.0;
        for (size_t i = 0; i < phases.size(); ++i)
        {
            covariance += ((double) i - meanX) * (phases[i] - meanY);
            variance += ((double) i - meanX) * ((double) i - meanX);
        }
        // The least-squares slope is in radians per hop. With a hop of 512 at 48 kHz, about 0.067
        // radians per hop is 1 Hz.
        return nearHz + covariance / variance / (2.0 * M_PI * hop / sampleRate);
    }

    // Fits a line to the natural log of each window's RMS over time and returns its negated slope,
    // per second, so a falling sound is positive: 60 dB per second gives about 6.91. Fewer than
    // two whole windows give 0.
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

    // Finds the pitch by the YIN method: the lag at which the signal differs least from itself,
    // relative to the mean difference over the shorter lags. Returns 0 when the buffer or the
    // frequency range is too small, or when nothing varies.
    double YinF0 (const float* samples, int count, double sampleRate, double minHz, double maxHz, double threshold)
    {
        const int maxLag = std::min ((int) std::ceil (sampleRate / minHz), count / 2);
        const int minLag = std::max ((int) std::floor (sampleRate / maxHz), 2);
        // Leaves room for the longest shift, maxLag + 1, so i + lag ends at count - 1.
        const int width = count - maxLag - 1;
        if (maxLag <= minLag + 1 || width < 1)
            return 0.0;
        // Holds one lag beyond maxLag, which the interpolation reads when best is maxLag.
        std::vector<double> normalised ((size_t) maxLag + 2, 1.0);
        double running = 0.0;
        for (int lag = 1; lag <= maxLag + 1; ++lag)
        {
            double d = 0.0;
            for (int i = 0; i < width; ++i)
            {
                const double diff = (double) samples[i] - samples[i + lag];
                d += diff * diff;
            }
            running += d;
            normalised[(size_t) lag] = running > 0.0 ? d * lag / running : 1.0;
        }
        int best = -1;
        for (int lag = minLag; lag <= maxLag; ++lag)
            if (normalised[(size_t) lag] < threshold)
            {
                // Takes the first dip under the threshold, followed down to its bottom. Choosing
                // the deepest could land on a multiple of the period and report a lower octave.
                while (lag + 1 <= maxLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                    ++lag;
                best = lag;
                break;
            }
        if (best < 0)
            best = (int) (std::min_element (normalised.begin() + minLag, normalised.begin() + maxLag + 1)
                          - normalised.begin());
        if (running <= 0.0)
            return 0.0;
        const double a = normalised[(size_t) best - 1], b = normalised[(size_t) best], c = normalised[(size_t) best + 1];
        const double curvature = a - 2.0 * b + c;
        // Neighbours of 0.3 and 0.2 around 0.1 shift the lag by 0.167, so lag 100 at 48 kHz gives
        // 479.2 Hz. The clamp matters when best is the edge of the range and no true minimum.
        const double shift = curvature > 0.0 ? std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5) : 0.0;
        return sampleRate / (best + shift);
    }

    // Returns the start of the first window within 20 dB of the loudest, so the answer is a
    // multiple of window. Silence, or a buffer shorter than one window, gives -1.
    int OnsetSample (const float* samples, int count, int window)
    {
        std::vector<double> levels;
        for (int start = 0; start + window <= count; start += window)
            levels.push_back (Rms (samples + start, window));
        const double loudest = levels.empty() ? 0.0 : *std::max_element (levels.begin(), levels.end());
        if (loudest <= 0.0)
            return -1;
        for (size_t w = 0; w < levels.size(); ++w)
            if (levels[w] >= 0.1 * loudest)
                return (int) w * window;
        return -1;
    }

    // Index 0 is the fundamental. Harmonics at or above half the sample rate are left out, so the
    // result may be shorter than asked: 10 kHz at 48 kHz gives two levels.
    std::vector<double> HarmonicLevels (const float* samples, int count, double fundamental, double sampleRate,
                                        int harmonics)
    {
        std::vector<double> levels;
        for (int k = 1; k <= harmonics && k * fundamental < 0.5 * sampleRate; ++k)
            levels.push_back (GoertzelAmplitude (samples, count, k * fundamental, sampleRate));
        return levels;
    }

    double SpectralCentroid (const float* samples, int count, double sampleRate)
    {
        const auto power = PowerSpectrum (samples, count);
        double weighted = 0.0, total = 0.0;
        // Starts past bin 0 so that a constant offset doesn't count. The weights are powers: equal
        // power at 100 and 300 Hz gives 200 Hz.
        for (size_t bin = 1; bin < power.size(); ++bin)
        {
            weighted += power[bin] * bin * sampleRate / count;
            total += power[bin];
        }
        return total > 0.0 ? weighted / total : 0.0;
    }
}

