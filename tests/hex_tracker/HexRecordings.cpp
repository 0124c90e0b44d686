#include "tests/hex_tracker/HexRecordings.h"

#include "tests/support/pluck/NoiseBeds.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    constexpr int channelCount = 8;
    constexpr double peakDb = -6.0;
    constexpr double noiseDb = -80.0;
}

HexRecordings::Recording HexRecordings::FromGuitar (const PluckedGuitar& guitar, double seconds, int sampleRate,
                                                    uint32_t seed, double bleedDb)
{
    auto played = guitar.Play (seconds);
    const auto bleed = (float) std::pow (10.0, bleedDb / 20.0);
    const size_t length = played.mono.size();

    Recording recording { sampleRate, std::vector<std::vector<float>> (channelCount, std::vector<float> (length, 0.0f)),
                          std::move (played.truth) };
    for (int s = 0; s < PluckedGuitar::kStrings; ++s)
        for (int neighbour = s - 1; neighbour <= s + 1; ++neighbour)
        {
            if (neighbour < 0 || neighbour >= PluckedGuitar::kStrings)
                continue;
            const float gain = neighbour == s ? 1.0f : bleed;
            const auto& source = played.strings[(size_t) neighbour];
            for (size_t i = 0; i < length; ++i)
                recording.channels[(size_t) s][i] += gain * source[i];
        }

    float peak = 0.0f;
    for (const auto& channel : recording.channels)
        for (const float x : channel)
            peak = std::max (peak, std::abs (x));
    const float scale = peak > 0.0f ? (float) std::pow (10.0, peakDb / 20.0) / peak : 1.0f;
    for (size_t c = 0; c < recording.channels.size(); ++c)
    {
        auto& channel = recording.channels[c];
        for (auto& x : channel)
            x *= scale;
        NoiseBeds::Mix (channel, NoiseBeds::PinkNoise (sampleRate, seconds, noiseDb, seed + (uint32_t) c));
    }
    return recording;
}

HexRecordings::Recording HexRecordings::SingleNotes (int sampleRate, double bleedDb)
{
    // String and fret of each note: up the neck across the strings, then back.
    const int notes[][2] = { { 0, 3 }, { 1, 2 }, { 2, 5 }, { 3, 0 }, { 4, 3 }, { 5, 7 }, { 3, 4 }, { 1, 7 } };
    PluckedGuitar guitar (sampleRate, 41);
    double time = 0.2;
    int i = 0;
    for (const auto& [string, fret] : notes)
    {
        PluckedNote note;
        note.onset = time;
        note.duration = 0.3;
        note.string = string;
        note.pitch = PluckedGuitar::kStandardTuning[(size_t) string] + fret;
        note.velocity = 0.5f + 0.1f * (float) (i++ % 4);
        guitar.Add (note);
        time += 0.35;
    }
    return FromGuitar (guitar, time + 0.3, sampleRate, 5, bleedDb);
}

HexRecordings::Recording HexRecordings::Chords (int sampleRate, double bleedDb)
{
    PluckedGuitar guitar (sampleRate, 43);
    // E major, A minor up, D major (four strings).
    guitar.Strum (0.2, { 0, 2, 2, 1, 0, 0 }, 0.012, 0.8);
    guitar.Strum (1.1, { -1, 0, 2, 2, 1, 0 }, 0.012, 0.8, 0.7f, true);
    guitar.Strum (2.0, { -1, -1, 0, 2, 3, 2 }, 0.010, 0.8);
    return FromGuitar (guitar, 3.1, sampleRate, 9, bleedDb);
}

HexRecordings::Recording HexRecordings::DoubleStops (int sampleRate, double bleedDb)
{
    PluckedGuitar guitar (sampleRate, 47);
    // Thirds and fourths: G2 B2, B2 E3, F#3 A3, A3 D4, E4 A4.
    const std::array<int, PluckedGuitar::kStrings> pairs[] = { { 3, 2, -1, -1, -1, -1 }, { -1, 2, 2, -1, -1, -1 },
                                                               { -1, -1, 4, 2, -1, -1 }, { -1, -1, -1, 2, 3, -1 },
                                                               { -1, -1, -1, -1, 5, 5 } };
    double time = 0.2;
    for (const auto& frets : pairs)
    {
        guitar.Strum (time, frets, 0.006, 0.45);
        time += 0.5;
    }
    return FromGuitar (guitar, time + 0.3, sampleRate, 11, bleedDb);
}

HexRecordings::Recording HexRecordings::Noise (int sampleRate, double seconds)
{
    Recording recording { sampleRate, {}, {} };
    for (int c = 0; c < channelCount; ++c)
        recording.channels.push_back (NoiseBeds::PinkNoise (sampleRate, seconds, -60.0, 21 + (uint32_t) c));
    return recording;
}
