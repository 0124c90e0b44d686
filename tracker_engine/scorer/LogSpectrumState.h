#pragma once

#include "tracker_engine/core_tracker/HarmonicBandIndex.h"

#include <array>
#include <complex>
#include <cstdint>

// A magnitude spectrum seen on a log-frequency grid of half semitones (bin j centred on MIDI j / 2), with the
// normalisation and the level features that the scorer's per-pitch feature builders read.
struct LogSpectrumState
{
    static constexpr int32_t kGridBins = 321;
    static constexpr int32_t kHarmonicFeatures = 342;
    static constexpr int32_t kPhaseFeatures = 8;

    // Optional: peak bins of the scorer's pitch range for one spectrum geometry, evaluated on first use after a
    // rebuild; used only while its geometry equals the state's.
    HarmonicBandIndex* peakTable = nullptr;
    // Optional: a harmonic's level per peak bin (binCount floats), found once per rebuild; the same bin is the peak of
    // many pitches' harmonics.
    float* levelCache = nullptr;

    std::array<float, kGridBins> logSpectrum {};
    std::array<float, kGridBins> rootSpectrum {};
    float peakMagnitude = 0.0f;
    float peakFeature = 0.0f;
    float levelFeature = 0.0f;
    float durationFeature = 0.0f;
    float norm = 0.0f;
    float scale = 0.0f;

    // Not owned: the spectrum of the last rebuild and its per-bin cache of refined peak frequencies (0 = not yet
    // refined, -1 = no valid refinement).
    const float* magnitudes = nullptr;
    double* refinedFrequencies = nullptr;
    int32_t binCount = 0;
    double binHz = 0.0;

    // transformSize N, windowLength L; refinedCache holds binCount doubles.
    void Rebuild (const float* spectrum, int32_t binCount, int32_t transformSize, int32_t windowLength,
                  double* refinedCache, double sampleRate, float level) noexcept;

    // 342 values for MIDI pitch p: the grid around p, the level features and the deviation, log magnitude and
    // presence of harmonics 1..16.
    void HarmonicWindowFeatures (int32_t pitch, float* out) noexcept;

private:
    int32_t PeakBin (int32_t pitch, int32_t harmonic, double f0) noexcept;
    // The refined frequency of peak bin a in Hz, or a negative value when its parabola is flat.
    double RefinedFrequency (int32_t a) noexcept;
    // The level feature of peak bin a.
    float PeakLevel (int32_t a) noexcept;
};

// out[i] = grid[clamp (first + i, 0, kGridBins - 1)] for i in 0..count-1: the grid window around a pitch, its edge bins
// repeated where the window runs off the grid.
void CopyGridWindow (const std::array<float, LogSpectrumState::kGridBins>& grid, int32_t first, int32_t count,
                     float* out) noexcept;

// Frequency of a fractional MIDI pitch.
double PitchFrequency (double pitch) noexcept;

// The peak bin of the harmonic expected at bin position t in magnitudes[0..binCount): the first bin holding the
// maximum of the window [max(v - u, 2), min(v + u, binCount - 3)], v = t rounded, u = max(1, ceil(0.035 t));
// -1 when the window is empty.
int32_t HarmonicPeakBin (const float* magnitudes, int32_t binCount, double t) noexcept;

// The magnitude at fractional bin position t, interpolated linearly between its two neighbouring bins; 0 when either
// lies outside magnitudes[0..binCount).
float MagnitudeAtBin (const float* magnitudes, int32_t binCount, double t) noexcept;

// Phase and level change of harmonics 1..4 of pitch p across the last three short-window spectra (complex values of
// the transform, unscaled), as 8 values.
struct PhaseChangeInput
{
    const std::complex<double>* current = nullptr;
    const std::complex<double>* previous = nullptr;
    const std::complex<double>* beforePrevious = nullptr;
    const float* magnitudes = nullptr;
    int32_t binCount = 0;
    int32_t transformSize = 0;
    int32_t windowLength = 0;
    double sampleRate = 0.0;
    float peakMagnitude = 0.0f;
    float gain = 1.0f;
};
void BuildPhaseChangeFeatures (const PhaseChangeInput& input, int32_t pitch, float* out) noexcept;
