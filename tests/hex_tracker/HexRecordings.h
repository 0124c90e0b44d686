#pragma once

#include "tests/support/pluck/PluckedGuitar.h"

#include <cstdint>
#include <vector>

// Hexaphonic recordings as a pickup delivers them: the guitar's six strings on channels 0 to 5 of eight, each string
// leaking into its neighbours' channels (at -26 dB unless told otherwise), the loudest channel peaking at -6 dBFS, pink
// noise at -80 dBFS on every channel.
namespace HexRecordings
{
    inline constexpr double kBleedDb = -26.0;

    struct Recording
    {
        int sampleRate = 0;
        std::vector<std::vector<float>> channels;
        std::vector<TruthNote> truth;
    };

    Recording FromGuitar (const PluckedGuitar& guitar, double seconds, int sampleRate, uint32_t seed,
                          double bleedDb = kBleedDb);
    // Eight single notes one after the other across all six strings.
    Recording SingleNotes (int sampleRate, double bleedDb = kBleedDb);
    // Three strummed chords, down and up.
    Recording Chords (int sampleRate, double bleedDb = kBleedDb);
    // Two notes at a time on neighbouring strings, each pair of neighbours once, low strings first.
    Recording DoubleStops (int sampleRate, double bleedDb = kBleedDb);
    // No note at all: the noise of the channels alone, at -60 dBFS.
    Recording Noise (int sampleRate, double seconds);
}
