#pragma once

#include "tools/track_offline/TruthNotes.h"

#include <cstdint>
#include <vector>

// Synthetic wind instruments with ground truth: a flute (f0 + 0.3 2f0 + 0.1 3f0), a clarinet (odd harmonics) and a
// saxophone (rich harmonics), each with breath noise 35 dB below the tone and a 5 Hz vibrato of +-10 cents. A phrase
// is one breath: its notes join without a gap (legato, slurs); a note marked tongued on the previous note's pitch
// starts after a 30 ms dip of the tone while the breath noise goes on, and a phrase ends with a short release.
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
