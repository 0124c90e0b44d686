#pragma once

#include <cstdint>
#include <vector>

// A tone of a MIDI note with harmonics 1..8 at 1/h (below 0.45 of the rate), a fixed phase per harmonic, a 1-ms
// attack and an exponential decay, starting at a sample index. It may slide: its pitch moves by slideSemitones, evenly
// in semitones over slideSeconds from slideDelay seconds after its start, with a continuous phase.
struct HarmonicTone
{
    int32_t note = 0;
    float amplitude = 0.0f;
    int64_t start = 0;
    float decaySeconds = 1.5f;
    double slideSemitones = 0.0;
    double slideDelay = 0.0;
    double slideSeconds = 0.0;
};

// The tones mixed over length samples.
std::vector<float> RenderHarmonicTones (const std::vector<HarmonicTone>& tones, int64_t length, int32_t rate);
