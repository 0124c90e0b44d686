#pragma once

#include "tools/track_offline/TruthNotes.h"

#include <cstdint>
#include <vector>

// A bowed string section for tracking fixtures: each note a band-limited sawtooth (harmonic h at 1/h) with vibrato
// of 5.5 Hz and ±15 cents, a 60 ms attack and bow noise 35 dB below it, all through the resonances of a wooden body.
// The notes are the ground truth; notes that overlap sound together (double stops). The same notes and seed give
// the same samples.
namespace BowedStrings
{
    struct BowedNote
    {
        double onset = 0.0;
        double duration = 0.5;
        int key = 48;
        float level = 0.5f;
    };

    struct Recording
    {
        int sampleRate = 0;
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    // The notes played, seconds long, with their peak at -6 dB.
    Recording Play (const std::vector<BowedNote>& notes, int sampleRate, double seconds, uint32_t seed);
}
