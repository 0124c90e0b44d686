#pragma once

#include "tracker_engine/core_tracker/MonophonicPitchTracker.h"

#include <array>
#include <cstdint>

// Amplitudes of the first 16 harmonics of one pitch in a monophonic pitch tracker's recent decimated samples.
struct HarmonicMeasurement
{
    static constexpr int32_t kHarmonics = 16;

    // 0 for a harmonic not measured.
    std::array<float, kHarmonics> amplitude {};
    // Reliability: 1 without a rival, else the rival comb's power gain / 4; 0 for a harmonic not measured.
    std::array<float, kHarmonics> weight {};
    // Harmonics considered: those up to min(0.43 of the decimated rate, 4200 Hz).
    int32_t count = 0;
};

// Correlates the tracker's recent samples with each harmonic of pitch. A rival pitch within the tracker's note range
// (±0.6) is first cancelled by a fractional-delay comb of its period; harmonics the comb would nearly cancel too are
// skipped. wholePeriods takes a rectangular window of the whole periods covering 6 ms; otherwise a Hann window of
// windowMilliseconds (two periods when not positive), kept within 8..20 ms. Pitches outside the note range (±0.6)
// measure nothing. Allocates nothing.
void ProbeHarmonicAmplitudes (HarmonicMeasurement& out, const MonophonicPitchTracker& tracker, bool wholePeriods,
                              float pitch, float rivalPitch, float windowMilliseconds) noexcept;
