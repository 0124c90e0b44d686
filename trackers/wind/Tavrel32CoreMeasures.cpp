/*
 * Scores how well a pitch explains a spectrum. Positions are fractional bins: a frequency times
 * fftSize / sampleRate gives b, the spacing of its harmonics. GateStrength picks a spectrum by
 * pitch and multiplies two measures of it, while RefineTrackPitch follows a chain of bins about b
 * apart and stores their square roots in the track. Those roots need non-negative spectra. The
 * path arrays and lobeScratch are members that each use overwrites, so calls on one object must
 * not overlap.
 */
#include "trackers/wind/Tavrel32Core.h"

#include <algorithm>
#include <cmath>

float Tavrel32Core::Interpolated (const float* spectrum, float x)
{
    // The negated test also turns away NaN, and the upper bound keeps i + 1 inside the spectrum.
    // At x = 2.25 the weights are 0.75 for bin 2 and 0.25 for bin 3.
    if (! (x >= 0.0f && x < (float) (spectrumBins - 1)))
        return 0.0f;
    const auto i = (int32_t) x;
    const float a = (float) i - x + 1.0f;
    return (float) ((double) spectrum[i] * a + (double) spectrum[i + 1] * (1.0f - a));
}

Tavrel32Core::Contrast Tavrel32Core::HarmonicContrast (const float* spectrum, float b, float weight) const
{
    Contrast c;
    for (double h = 1.0; h <= (double) harmonicCount; h += 1.0)
    {
        // The valley is read half a spacing below the peak: with b = 10, harmonic 2 compares bin
        // 20 with bin 15. A weight of 0 leaves the plain sum of the peaks.
        const auto s = (float) ((h - 0.5) * b);
        if (! (s > 0.0f))
            continue;
        const float p = (float) h * b;
        if (! (p < (float) binCount))
            continue;
        const float v = Interpolated (spectrum, p);
        const float u = Interpolated (spectrum, s);
        c.linear += v - weight * u;
        c.amplitude += std::sqrt (v) - weight * std::sqrt (u);
    }
    return c;
}

Tavrel32Core::Lobes Tavrel32Core::HarmonicLobeFraction (const float* spectrum, float b, float* scratch) const
{
    const int32_t n = std::min (lobeBinCount, spectrumBins);
    std::fill (scratch, scratch + spectrumBins, 0.0f);
    if (n < 1)
        return {};
    // Assigning instead of adding lets overlapping lobes count a shared bin once, which holds the
    // fraction at or below 1.
    const auto mark = [spectrum, scratch] (int32_t k) { scratch[k] = std::sqrt (spectrum[k]); };

    for (int32_t h = 1; h <= harmonicCount; ++h)
    {
        const float centre = std::floor ((float) h * b + 0.5f);
        if (! (centre >= 0.0f) || centre >= (float) spectrumBins)
            continue;
        const auto c = (int32_t) centre;
        if (c < n)
            mark (c);
        // A centre at n is itself outside the range, yet its lower neighbour n - 1 still counts.
        if (c >= 1 && c <= n)
            mark (c - 1);
        if (c + 1 < n)
            mark (c + 1);
        // Each lobe reaches as far as the spectrum keeps falling by more than 1 % a bin.
        if (c >= 2 && c - 1 <= n)
            for (int32_t j = c - 1; j >= 1 && (double) spectrum[j] > 1.01 * (double) spectrum[j - 1]; --j)
                mark (j - 1);
        if (c + 2 < n)
            for (int32_t k = c + 1; k + 1 < n && (double) spectrum[k] > 1.01 * (double) spectrum[k + 1]; ++k)
                mark (k + 1);
    }

    float total = 0.0f;
    float marked = 0.0f;
    for (int32_t i = 0; i < n; ++i)
    {
        total += std::sqrt (spectrum[i]);
        marked += scratch[i];
    }
    return { marked / std::max (total, 1.0e-5f), total };
}

int32_t Tavrel32Core::HarmonicPath (const float* spectrum, int32_t n, float b, int32_t* path)
{
    n = std::clamp (n, 0, spectrumBins);
    pathPredecessor.fill (-1);
    pathScore.fill (0.0f);
    // The seed makes bin 0 the one possible start; a score of 0 marks a bin no chain has reached.
    pathScore[0] = 100.0f;
    if (! (b > 0.0f && b < (float) spectrumBins))
        return 0;
    const auto lo = (int32_t) std::floor (0.97f * b + 0.5f);
    const auto hi = (int32_t) std::floor (2.0f * b - 0.97f * b + 0.5f);

    for (int32_t i = 0; i < n; ++i)
    {
        int32_t best = -1;
        // For b = 100, lo is 97 and hi is 103, so bin 200 looks back at bins 96 to 104.
        const int32_t last = std::min (i - lo + 1, spectrumBins - 1);
        for (int32_t j = std::max (i - hi - 1, 0); j <= last; ++j)
            if (pathScore[(size_t) j] > 0.0f && (best < 0 || pathScore[(size_t) j] > pathScore[(size_t) best]))
                best = j;
        if (best >= 0)
        {
            pathPredecessor[(size_t) i] = best;
            pathScore[(size_t) i] = spectrum[i] + pathScore[(size_t) best];
        }
    }

    int32_t end = -1;
    for (int32_t i = 0; i < n; ++i)
        if (pathScore[(size_t) i] > 100.0f && (end < 0 || pathScore[(size_t) i] > pathScore[(size_t) end]))
            end = i;
    int32_t length = 0;
    // Predecessors always lie below their bin, except bin 0, where the walk stops.
    for (int32_t p = end; p > 0 && length < spectrumBins; p = pathPredecessor[(size_t) p])
        path[length++] = p;
    return length;
}

float Tavrel32Core::RefineTrackPitch (PitchTrack& track, float frequency)
{
    const float* spectrum = SpectrumMode <= 1 ? mediumSpectrum.data()
                            : SpectrumMode == 2 ? longSpectrum.data()
                                                : veryLongSpectrum.data();
    const double binsPerHz = fftSize / sampleRate;
    const auto b = (float) (binsPerHz * frequency);
    const int32_t length = HarmonicPath (spectrum, binCount, b, pathBins.data());
    // Half the harmonics that fit below binCount: with b = 10 and 1000 bins the path needs more
    // than 50 bins, or the track's profile stays untouched.
    const float limit = (float) (binCount / binsPerHz) / frequency * 0.5f;
    if (! ((float) length > limit))
        return frequency;
    for (int32_t i = 0; i < length; ++i)
    {
        const int32_t p = pathBins[(size_t) i];
        // Bins come highest first, so when two round to one harmonic the lower bin's value stays.
        const float h = std::floor ((float) p / b + 0.5f);
        if (h >= 1.0f && h <= (float) (profileLength - 1))
            track.profile[(int32_t) h] = std::sqrt (spectrum[p]);
    }
    return (float) (b / binsPerHz);
}

const float* Tavrel32Core::SpectrumFor (float frequency) const
{
    if (frequency < 2.0f * analysisFrequency)
        return longSpectrum.data();
    if (frequency < 4.0f * analysisFrequency)
        return mediumSpectrum.data();
    return shortSpectrum.data();
}

float Tavrel32Core::GateStrength (float frequency) const
{
    const float* spectrum = SpectrumFor (frequency);
    const auto b = (float) (fftSize / sampleRate * frequency);
    const float r = HarmonicLobeFraction (spectrum, b, lobeScratch.data()).fraction;
    const float a = HarmonicContrast (spectrum, b, 1.0f).amplitude;
    return gateLevelScale * r * a * 3.0f;
}
