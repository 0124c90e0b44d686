#pragma once

#include "modules/synths/keyboards/TapeTrack.h"

#include <array>
#include <cstdint>

// A track's sound parameters at one tape time.
struct TapeState
{
    // Oscillator phase of each voice, in cycles (unbounded).
    std::array<double, TapeTrack::maxVoices> phase {};
    // Corrections added to harmonics 1 to 3 of the closed-form series, which bring them to their targets.
    double h1 = 0.0, h2 = 0.0, h3 = 0.0;
    // Gains of cello voices 1 and 2 (entry 0 unused).
    std::array<double, TapeTrack::maxVoices> voiceGain { 1.0, 1.0, 1.0 };
    double amplitude = 0.0;
    // Gain of the part above the tilt split.
    double brightness = 1.0;
    double rolloff = 0.0;
    // Flute: weight of the even harmonics.
    double evenWeight = 1.0;
    // Cello: position of the bow comb, in cycles, and its depth.
    double bowPosition = 0.0;
    double combDepth = 0.0;
};

// The track's parameters at tape time t (seconds of recording); reads only the set-up fields.
TapeState EvaluateTapeState (const TapeTrack& track, double t);

// Writes m samples (at most 32) replaying the track from tape time t0, r tape seconds per output sample, and
// advances the track's filter states; nothing for m < 1. Transcendental functions of tape time are evaluated at the
// chunk's two ends only.
void RenderTapeTrack (TapeTrack& track, double t0, double r, int32_t m, double* out);
