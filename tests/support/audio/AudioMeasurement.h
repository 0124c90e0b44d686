#pragma once

#include <complex>
#include <vector>

// Levels, spectra, pitch and decay of rendered audio, for the tests of effects, amps and synths.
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

    // The frequency of the strongest line between lowHz and highHz: the largest bin of the Hann power spectrum,
    // refined by a parabola through the logarithms of it and its two neighbours. count a power of two.
    double PeakFrequency (const float* samples, int count, double sampleRate, double lowHz, double highHz);

    // The amplitude of a sinusoid at frequency (Goertzel over a Hann window): 1 for a sine of peak 1 on the
    // frequency; far from any line, what leaks in from the lines near it.
    double GoertzelAmplitude (const float* samples, int count, double frequency, double sampleRate);

    // The frequency response at one frequency of a linear system, from its impulse response (which should have died
    // away within count samples): the transform of the response evaluated at that frequency.
    std::complex<double> FrequencyResponse (const float* impulseResponse, int count, double frequency,
                                            double sampleRate);

    // The phase (radians, unwrapped) of the line at frequency in Hann windows of window samples, one every hop
    // samples, against a sinusoid of that frequency from sample 0: steady for a tone of exactly that frequency,
    // rising by 2π·Δf·hop / sampleRate per window for one Δf above it. A window of several periods keeps the other
    // lines out.
    std::vector<double> TonePhases (const float* samples, int count, double frequency, double sampleRate, int window,
                                    int hop);

    // The mean frequency of the line near nearHz: the slope of its phase (TonePhases) over windows of twenty of its
    // periods, a quarter window apart. Exact to far below a cent where a spectrum's bins are wider, and a vibrato
    // or beating of several cycles averages out.
    double ToneFrequency (const float* samples, int count, double nearHz, double sampleRate);

    // The rate r (per second) of an exponential decay e^(-r t) of the level: a least-squares line through the
    // logarithms of the RMS of consecutive windows of window samples. 0 for a steady level; negative when it grows.
    double DecayRate (const float* samples, int count, double sampleRate, int window);

    // The fundamental of one window by YIN: the first lag between the periods of maxHz and minHz whose cumulative
    // mean normalised difference dips below threshold (else the lag of its minimum), refined by a parabola. Good for
    // tones that glide or are rich in partials, where the strongest line may be a harmonic. 0 for silence.
    double YinF0 (const float* samples, int count, double sampleRate, double minHz, double maxHz,
                  double threshold = 0.15);

    // The first sample at which the RMS of consecutive windows of window samples comes within 20 dB of its largest
    // window: where a note becomes audible. -1 for silence.
    int OnsetSample (const float* samples, int count, int window);

    // The amplitudes (Goertzel over a Hann window) of harmonics 1 to harmonics of fundamental below Nyquist.
    std::vector<double> HarmonicLevels (const float* samples, int count, double fundamental, double sampleRate,
                                        int harmonics);

    // The power-weighted mean frequency of the Hann power spectrum of count samples (a power of two): how bright a
    // sound is.
    double SpectralCentroid (const float* samples, int count, double sampleRate);
}
