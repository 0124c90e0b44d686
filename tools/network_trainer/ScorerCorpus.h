#pragma once

#include "tests/support/pluck/PluckedGuitar.h"
#include "tools/track_offline/TruthNotes.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Generated guitar for the learned scorer's networks: seeded performances of the plucked-string model (frets 0 to 12
// of standard tuning: strums, arpeggios, runs, re-plucks of ringing strings, bends, vibrato, slides, hammer-ons and
// mutes, each note with its own pick, pickup, brightness, inharmonicity and decay) and of the sound font's guitar
// programs 24 to 29, at a peak level of -40 to -6 dBFS over pink noise and mains hum at -80 to -50 dBFS. Every fourth
// seed (3, 7, 11, ...) is sampled, its program 24 + (seed / 4) % 6; even plucked seeds play at 44.1 kHz, odd ones at
// 48 kHz, and sampled seeds at 44.1 kHz where (seed / 24) is even; every fifth seed (2, 7, 12, ...) plays at twice
// that rate and is brought down to it by the plug-in's half-band decimator.
namespace ScorerCorpus
{
    // The steel-string acoustic and the clean electric guitar never train the networks: their performances check them.
    inline constexpr std::array<int, 2> kHeldOutPrograms { 25, 27 };

    // The sound font's program a seed plays, or -1 for the plucked-string model.
    int Program (uint32_t seed);

    // Whether a seed plays at 88.2 or 96 kHz before it is brought down.
    bool DoubleRate (uint32_t seed);

    // Whether a seed plays one of kHeldOutPrograms.
    bool HeldOut (uint32_t seed);

    // One played note as it sounds: audible from heard (later than the onset where a sampled attack lags), damped or
    // released at offset, its pitch curve that of note (PluckedGuitar::PitchAt from note.onset).
    struct Voice
    {
        PluckedNote note;
        double heard = 0.0;
        double offset = 0.0;
        // Seconds after offset during which the note may still be heard (the damped string, the sample's release).
        double tail = 0.0;

        double PitchAt (double seconds) const { return PluckedGuitar::PitchAt (note, seconds - note.onset); }
    };

    struct Performance
    {
        std::string name;
        int rate = 0;
        std::vector<float> mono;
        std::vector<TruthNote> truth;
        std::vector<Voice> voices;
    };

    // The performance of a seed, about seconds long; the same seed gives the same samples. Empty mono, with the reason
    // in error, when a sampled seed cannot be rendered.
    Performance Make (uint32_t seed, double seconds, std::string& error);
}
