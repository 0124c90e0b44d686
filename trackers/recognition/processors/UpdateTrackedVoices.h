#pragma once

#include "trackers/recognition/search/NoteMask.h"

#include <cstdint>
#include <span>

class GuitarSpectrumProcessor;
class SalienceAnalysis;
struct SkelmorFrame;

struct PitchMeasurement
{
    float pitch = 0.0f;
    float salience = 0.0f;
};

// The pitch of the salience cell nearest to pitch (its own cell, else the stronger neighbour) whose fundamental lies
// within the relative tolerance of pitch's frequency; pitch 0 when no cell qualifies.
PitchMeasurement MeasureNotePitch (const SalienceAnalysis& analysis, float pitch, float tolerance) noexcept;

// Refines pitch by the lag, near a whole number of periods filling half the history, at which the newest 512
// samples best match the samples that lag earlier. history holds the newest samples, oldest first. A period too long
// for the history comes back unchanged.
float RefinePitchByPeriod (float pitch, std::span<const float> history, int32_t sampleRate) noexcept;

// Turns the notes recognised in a hop into the frame's voices: ends voices whose note is gone, starts voices for new
// notes and for notes struck again, measures each voice's pitch and harmonic frequencies, updates harmonic levels and
// pressure from partials (EstimatePartials of the same mask) and reassigns strings when the voices changed. With
// monophonic positive, a single note is matched by the single-note decision instead. ages holds the note ages of the
// processor's best hypothesis by key.
void UpdateTrackedVoices (SkelmorFrame& frame, NoteMask noteMask, const uint8_t (&ages)[92], int32_t monophonic,
                          int32_t followPitch, double binWidthHz, const SalienceAnalysis& analysis,
                          const float (&partials)[92][12], int32_t sampleRate,
                          const GuitarSpectrumProcessor& spectrumProcessor) noexcept;
