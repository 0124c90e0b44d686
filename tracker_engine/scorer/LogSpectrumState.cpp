/*
 * Turns a magnitude spectrum into normalised inputs for judging single pitches.
 * LogSpectrumState::Rebuild has to run first for each spectrum: it keeps pointers to the caller's
 * spectrum and cache, sets the scaling and marks cached results as stale. HarmonicWindowFeatures
 * then cuts a pitch-relative window from the half-semitone grids and describes 16 harmonics,
 * filling the peak caches on demand. BuildPhaseChangeFeatures works without that state and
 * compares three successive complex spectra at the first four harmonics.
 */
#include "tracker_engine/scorer/LogSpectrumState.h"

#include <algorithm>
#include <cmath>

namespace
{
    // For every grid bin the frequencies 0.16 semitone below, at and above its centre.
    struct GridProbes
    {
        std::array<std::array<double, 3>, LogSpectrumState::kGridBins> hz {};

        GridProbes()
        {
            for (int32_t j = 0; j < LogSpectrumState::kGridBins; ++j)
                hz[static_cast<size_t> (j)] = { PitchFrequency (j / 2.0 - 0.16), PitchFrequency (j / 2.0),
                                                PitchFrequency (j / 2.0 + 0.16) };
        }
    };
    // Built once during static initialisation, so Rebuild must not be called from another file's
    // static initialiser, which might run earlier.
    const GridProbes gridProbes;

    // std::max (largest, spectrum[k]) over bins 1 .. end - 1. Not inlined: in Rebuild, whose result lives across
    // calls, the compiler kept the running maximum on the stack, and every bin waited for its store and load.
    __attribute__ ((noinline)) float Largest (const float* spectrum, int32_t end) noexcept
    {
        float largest = 0.0f;
        for (int32_t k = 1; k < end; ++k)
            if (largest < spectrum[k])
                largest = spectrum[k];
        return largest;
    }

    float LevelFeature (float level) noexcept
    {
        // Maps -60 dB to 0 and 0 dB to 1, so a level of 0.1 gives about 0.67. The inner maximum
        // keeps the logarithm finite for silence.
        return std::clamp ((20.0f * std::log10 (std::max (1e-8f, level)) + 60.0f) / 60.0f, -1.0f, 1.5f);
    }
}

// Copies count cells starting at first and repeats the edge cell where the window leaves the grid.
// With first = -6, the first 6 outputs are grid[0] and copying starts at cell 0. A window wholly
// outside is filled from the nearer edge.
void CopyGridWindow (const std::array<float, LogSpectrumState::kGridBins>& grid, int32_t first, int32_t count,
                     float* out) noexcept
{
    const int32_t last = LogSpectrumState::kGridBins - 1;
    const int32_t below = std::clamp (-first, 0, count);
    std::fill_n (out, below, grid[0]);
    const int32_t copied = std::clamp (std::min (first + count, last + 1) - (first + below), 0, count - below);
    if (copied > 0)
        std::copy_n (grid.begin() + (first + below), copied, out + below);
    std::fill_n (out + below + copied, count - below - copied, grid[static_cast<size_t> (last)]);
}

double PitchFrequency (double pitch) noexcept { return 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0); }

int32_t HarmonicPeakBin (const float* magnitudes, int32_t binCount, double t) noexcept
{
    // The search reaches 3.5 % to each side, about 0.6 semitone, but at least one bin: t = 100
    // searches 96..104, t = 10 searches 9..11.
    const auto u = std::max (1, static_cast<int32_t> (std::ceil (0.035 * t)));
    const auto v = static_cast<int32_t> (std::round (t));
    // These limits keep both neighbours of the returned bin inside the spectrum, which the peak
    // test and RefinedFrequency read without checks of their own.
    const int32_t first = std::max (v - u, 2);
    const int32_t last = std::min (v + u, binCount - 3);
    if (last < first)
        return -1;
    int32_t peak = first;
    for (int32_t k = first + 1; k <= last; ++k)
        if (magnitudes[k] > magnitudes[peak])
            peak = k;
    return peak;
}

float MagnitudeAtBin (const float* magnitudes, int32_t binCount, double t) noexcept
{
    const auto i = static_cast<int64_t> (t);
    // Both bins of the interpolation must exist, so a position on the last bin also gives 0.
    if (i < 0 || i + 1 >= binCount)
        return 0.0f;
    const float low = magnitudes[i];
    const float high = magnitudes[i + 1];
    return static_cast<float> (low + (high - low) * (t - static_cast<double> (i)));
}

void LogSpectrumState::Rebuild (const float* spectrum, int32_t bins, int32_t transformSize, int32_t windowLength,
                                double* refinedCache, double sampleRate, float level) noexcept
{
    refinedFrequencies = refinedCache;
    // 0 means not yet computed in this cache and -1 in the level cache. Skipping these resets
    // would mix values of the previous spectrum into this one.
    std::fill (refinedCache, refinedCache + bins, 0.0);
    if (levelCache != nullptr)
        std::fill (levelCache, levelCache + bins, -1.0f);
    if (peakTable != nullptr)
        peakTable->filled = false;

    // The bins under 9 kHz, found from an estimate rather than by a division at every bin.
    const auto under9k = [&] (int32_t k) { return k * sampleRate / transformSize < 9000.0; };
    // The loops correct the estimate by the exact test, so rounding cannot move the limit. At 48
    // kHz and 4096 points it is 768, and bin 768, exactly 9000 Hz, stays out.
    int32_t end = std::clamp (static_cast<int32_t> (9000.0 * transformSize / sampleRate), 1, std::max (bins, 1));
    while (end > 1 && ! under9k (end - 1))
        --end;
    while (end < bins && under9k (end))
        ++end;
    const float peak = Largest (spectrum, end);
    peakMagnitude = peak;
    // Dividing by scale puts the peak at 1 on the logarithmic grid. The lower limit of norm keeps
    // very faint spectra from being stretched to the full range.
    norm = std::max (0.001f * peak, 3e-5f);
    scale = std::log1p (peak / norm);
    binHz = sampleRate / transformSize;
    magnitudes = spectrum;
    binCount = bins;

    peakFeature = LevelFeature (peak);
    levelFeature = LevelFeature (level);
    // A window of 48 ms gives 0 and one of 80 ms gives 1.
    durationFeature = static_cast<float> ((windowLength / sampleRate - 0.048) / 0.032);

    const double binsPerHz = transformSize / sampleRate;
    for (size_t j = 0; j < static_cast<size_t> (kGridBins); ++j)
    {
        float r = 0.0f;
        // Taking the largest of the three probes catches a slightly mistuned partial. Probes
        // outside the spectrum are skipped, so a grid bin with none left reads 0.
        for (const double hz : gridProbes.hz[j])
        {
            const double position = hz * binsPerHz;
            const auto below = static_cast<int32_t> (std::floor (position));
            if (below <= 0 || below + 1 >= bins)
                continue;
            const double fraction = position - below;
            const double value = spectrum[below] + fraction * (spectrum[below + 1] - spectrum[below]);
            r = std::max (r, static_cast<float> (value));
        }
        logSpectrum[j] = scale > 0.0f ? std::log1p (r / norm) / scale : 0.0f;
        // The fourth root lifts weak partials: a sixteenth of the peak becomes 0.5.
        rootSpectrum[j] = peak > 0.0f ? std::pow (r / peak, 0.25f) : 0.0f;
    }
}

int32_t LogSpectrumState::PeakBin (int32_t pitch, int32_t harmonic, double f0) noexcept
{
    auto* table = peakTable;
    // The table is used only if it covers the pitch and matches the spectrum's bin layout. It is
    // filled at the first request after Rebuild; otherwise the bin is searched directly.
    if (table != nullptr && pitch >= table->lowestNote && pitch <= table->highestNote && table->binCount == binCount
        && table->binWidth == binHz)
    {
        if (! table->filled)
            table->FindPeaks (magnitudes);
        return table->pairPeak[static_cast<size_t> (table->Pair (pitch, harmonic))];
    }
    return HarmonicPeakBin (magnitudes, binCount, harmonic * f0 / binHz);
}

double LogSpectrumState::RefinedFrequency (int32_t a) noexcept
{
    // Needs a bin with a neighbour on each side. The result is cached as a frequency, or as -1
    // when the three points are too straight for a parabola.
    double& cached = refinedFrequencies[a];
    if (cached != 0.0)
        return cached;
    const double left = std::log (std::max (1e-15, static_cast<double> (magnitudes[a - 1])));
    const double centre = std::log (std::max (1e-15, static_cast<double> (magnitudes[a])));
    const double right = std::log (std::max (1e-15, static_cast<double> (magnitudes[a + 1])));
    const double curvature = left - 2.0 * centre + right;
    if (std::abs (curvature) < 1e-12)
        cached = -1.0;
    else
        cached = (a + std::clamp (0.5 * (left - right) / curvature, -0.5, 0.5)) * binHz;
    return cached;
}

float LogSpectrumState::PeakLevel (int32_t a) noexcept
{
    const auto level = [this, a] { return scale > 0.0f ? std::log1p (magnitudes[a] / norm) / scale : 0.0f; };
    if (levelCache == nullptr)
        return level();
    float& cached = levelCache[a];
    if (! (cached >= 0.0f))
        cached = level();
    return cached;
}

void LogSpectrumState::HarmonicWindowFeatures (int32_t pitch, float* out) noexcept
{
    // The window runs from 24 semitones below the pitch to 48 above, where harmonic 16 lies. For
    // pitch 60 it covers 36..108.
    CopyGridWindow (logSpectrum, 2 * pitch - 48, 145, out);
    CopyGridWindow (rootSpectrum, 2 * pitch - 48, 145, out + 145);
    out[290] = static_cast<float> (pitch - 64) / 36.0f;
    out[291] = peakFeature;
    out[292] = levelFeature;
    out[293] = durationFeature;

    const double f0 = PitchFrequency (pitch);
    for (int32_t h = 1; h <= 16; ++h)
    {
        // Three values per harmonic follow the 294 before them, so out must hold 342 floats. They
        // stay 0 if no usable peak is found; the third marks a valid one.
        float* harmonic = out + 291 + 3 * h;
        harmonic[0] = harmonic[1] = harmonic[2] = 0.0f;
        const int32_t a = PeakBin (pitch, h, f0);
        if (a < 0)
            continue;
        const float m = magnitudes[a];
        // The search can return the edge of its range on the slope of a stronger partial, so a
        // true local maximum is required.
        if (m < 1e-10f || ! (m > magnitudes[a - 1] && m > magnitudes[a + 1]))
            continue;
        const double refined = RefinedFrequency (a);
        if (refined < 0.0)
            continue;
        const double deviation = 12.0 * std::log2 (refined / (h * f0));
        if (std::abs (deviation) > 0.65)
            continue;
        // Deviations from 0.55 to 0.65 semitone are still accepted but saturate at 1.
        harmonic[0] = std::clamp (static_cast<float> (deviation / 0.55), -1.0f, 1.0f);
        harmonic[1] = PeakLevel (a);
        harmonic[2] = 1.0f;
    }
}

void BuildPhaseChangeFeatures (const PhaseChangeInput& in, int32_t pitch, float* out) noexcept
{
    const double f0 = PitchFrequency (pitch);
    const double norm = std::max (0.001 * in.peakMagnitude, 3e-5);
    const double reference = in.peakMagnitude + norm;
    const double toAmplitude = 4.0 / in.windowLength * in.gain;
    for (int32_t h = 1; h <= 4; ++h)
    {
        float& phase = out[2 * h - 2];
        float& change = out[2 * h - 1];
        phase = change = 0.0f;
        const int32_t a = HarmonicPeakBin (in.magnitudes, in.binCount, h * f0 * in.transformSize / in.sampleRate);
        if (a < 0)
            continue;
        const auto& A = in.current[a];
        const auto& B = in.previous[a];
        const auto& C = in.beforePrevious[a];
        const double absA = std::abs (A), absB = std::abs (B), absC = std::abs (C);
        const double mA = absA * toAmplitude, mB = absB * toAmplitude, mC = absC * toAmplitude;
        const double louder = std::max (mA, mB);
        // The relative change lies within -1..1 and is weighted by loudness against the spectrum's
        // peak, so a faint partial cannot produce a large value.
        change = static_cast<float> (std::sqrt (std::min (1.0, louder / reference)) * (mA - mB)
                                     / std::max (louder, norm));
        const double softest = std::min ({ mA, mB, mC });
        if (softest > norm && absA > 0.0 && absB > 0.0 && absC > 0.0)
        {
            // Multiplying by the squared conjugate of B leaves the second difference of the
            // phases. A steady sinusoid in evenly spaced frames advances equally each time, so the
            // cosine is 1 and the feature 0; a quarter-turn jump gives about 0.71 before
            // weighting.
            const auto b = std::conj (B / absB);
            const double cosine = ((A / absA) * b * b * (C / absC)).real();
            phase = static_cast<float> (std::sqrt (std::min (1.0, softest / reference))
                                        * std::sqrt (std::min (1.0, std::max (0.0, 0.5 - 0.5 * cosine))));
        }
    }
}
