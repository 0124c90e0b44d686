#pragma once

#include "tools/track_offline/TruthNotes.h"

#include <cstdint>
#include <vector>

// Synthetic wind instruments with ground truth: a flute (f0 + 0.3 2f0 + 0.1 3f0), a clarinet (odd harmonics) and a
// saxophone (rich harmonics), each with breath noise 35 dB below the tone, a 5 Hz vibrato of +-10 cents and a noise
// floor 60 dB down. A phrase is one breath: its notes join without a gap (legato, slurs), and it ends with a short
// release. Before a note marked tongued the tongue stops the air for the last 30 ms of the note before (which ends
// there in the truth); the tongued note starts with a short noise burst and a 20 ms attack in which the upper
// harmonics come up to 5 ms after the fundamental.
namespace WindPhrases
{
    enum class Instrument
    {
        flute,
        clarinet,
        saxophone
    };

    struct Note
    {
        int key = 60;
        double seconds = 0.4;
        bool tongued = false;
    };

    struct Recording
    {
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    // The phrases one after the other from start seconds with a rest between them, peak at -6 dBFS.
    Recording Play (Instrument instrument, const std::vector<std::vector<Note>>& phrases, int sampleRate,
                    uint32_t seed, double start = 0.2, double rest = 0.3);

    // Per note the harmonic amplitudes 1..12 of the instrument.
    const std::vector<float>& Harmonics (Instrument instrument);
}
