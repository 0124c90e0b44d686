#pragma once

#include "tracker_engine/core_tracker/ProjectionWindow.h"
#include "tracker_engine/scorer/SinusoidFit.h"

#include <array>
#include <cstdint>

// How steady harmonics 1..6 of one note are over three windows of recent input. Per-harmonic slots (index h - 1)
// stay 0 for a harmonic that could not be measured; the means are over the analysed harmonics.
struct HarmonicStabilityRecord
{
    static constexpr int32_t kHarmonics = 6;

    int32_t analysedCount = 0;
    int32_t growingCount = 0;
    int32_t unsteadyCount = 0;
    int32_t fadingCount = 0;
    double meanUnsteadiness = 0.0;
    double meanGrowthRatio = 0.0;
    double newestPowerSum = 0.0;
    double oldestPowerSum = 0.0;
    // Largest weighted energy of the newest window met.
    double blockEnergy = 0.0;
    // Second difference of the three drift-corrected amplitudes relative to the largest; 0 for a steady partial.
    std::array<double, kHarmonics> unsteadiness {};
    // Newest over oldest amplitude.
    std::array<double, kHarmonics> growthRatio {};
    std::array<double, kHarmonics> newestPower {};
};

// Fits each harmonic of candidatePitch (MIDI, fractional allowed) below 0.35 of the window's rate in three windows
// of ring ending 0, 12 ms and 24 ms ago, modelling jointly the partials of otherPitches and the note's own
// harmonics that share its lobe. referenceLevel sets an absolute floor under the amplitudes (0 for none).
void AnalyseHarmonicStability (HarmonicStabilityRecord& out, const ProjectionWindow& window, const SampleRingView& ring,
                               const float* otherPitches, int32_t otherCount, float candidatePitch,
                               double referenceLevel) noexcept;
