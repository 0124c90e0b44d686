#include "tests/support/pluck/GuitarPhrases.h"

#include "tests/support/pluck/NoiseBeds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace
{
    using Frets = std::array<int, PluckedGuitar::kStrings>;

    PluckedRecording Finish (PluckedGuitar& guitar, int rate, double seconds)
    {
        auto recording = guitar.Play (seconds);
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        NoiseBeds::Mix (recording.mono, NoiseBeds::PinkNoise (rate, seconds, -80.0, 3));
        return recording;
    }

    // The string a note of this pitch is played on: the highest whose open note is at most the lowest pitch reached.
    int StringFor (double lowestPitch)
    {
        int string = 0;
        for (int s = 0; s < PluckedGuitar::kStrings; ++s)
            if (PluckedGuitar::kStandardTuning[static_cast<size_t> (s)] <= lowestPitch - 2.0)
                string = s;
        return string;
    }

    // One note every 1.2 s, each shaped by its own settings.
    GuitarPhrases::MovingPhrase PlayMoving (int rate, uint32_t seed, const std::vector<PluckedNote>& notes)
    {
        PluckedGuitar guitar (rate, seed);
        double time = 0.3;
        std::vector<PluckedNote> played;
        for (auto note : notes)
        {
            note.onset = time;
            note.duration = 1.0;
            note.string = StringFor (std::min (note.pitch, note.pitch + note.bendSemitones));
            guitar.Add (note);
            played.push_back (note);
            time += 1.2;
        }
        return { Finish (guitar, rate, time + 0.3), played };
    }

    PluckedNote Moving (double pitch, double bend, double delay, double seconds, double vibratoCents = 0.0)
    {
        PluckedNote note;
        note.pitch = pitch;
        note.bendSemitones = bend;
        note.bendDelay = delay;
        note.bendSeconds = seconds;
        note.vibratoCents = vibratoCents;
        note.vibratoHz = 5.5;
        return note;
    }
}

PluckedRecording GuitarPhrases::OpenChords (int rate)
{
    PluckedGuitar guitar (rate, 21);
    double time = 0.3;
    for (const Frets& chord : { Frets { 0, 2, 2, 1, 0, 0 }, Frets { -1, 0, 2, 2, 2, 0 }, Frets { -1, -1, 0, 2, 3, 2 },
                                Frets { 3, 2, 0, 0, 0, 3 }, Frets { -1, 3, 2, 0, 1, 0 }, Frets { -1, 0, 2, 2, 1, 0 } })
    {
        guitar.Strum (time, chord, 0.004, 1.1);
        time += 1.2;
    }
    return Finish (guitar, rate, time + 0.5);
}

PluckedRecording GuitarPhrases::PowerChords (int rate)
{
    PluckedGuitar guitar (rate, 22);
    double time = 0.3;
    for (const Frets& chord : { Frets { 0, 2, 2, -1, -1, -1 }, Frets { 3, 5, 5, -1, -1, -1 },
                                Frets { -1, 0, 2, 2, -1, -1 }, Frets { -1, 3, 5, 5, -1, -1 },
                                Frets { 5, 7, 7, -1, -1, -1 }, Frets { -1, 5, 7, 7, -1, -1 } })
    {
        guitar.Strum (time, chord, 0.005, 0.7);
        time += 0.8;
    }
    return Finish (guitar, rate, time + 0.5);
}

PluckedRecording GuitarPhrases::RingingArpeggios (int rate)
{
    PluckedGuitar guitar (rate, 23);
    double time = 0.3;
    for (const Frets& chord : { Frets { -1, 3, 2, 0, 1, 0 }, Frets { -1, 0, 2, 2, 1, 0 }, Frets { 3, 2, 0, 0, 0, 3 } })
    {
        const double start = time;
        for (int string = 0; string < PluckedGuitar::kStrings; ++string)
        {
            if (chord[static_cast<size_t> (string)] < 0)
                continue;
            PluckedNote note;
            note.onset = time;
            note.string = string;
            note.pitch = PluckedGuitar::kStandardTuning[static_cast<size_t> (string)] + chord[static_cast<size_t> (string)];
            note.duration = start + 2.2 - time;
            note.velocity = 0.7f;
            guitar.Add (note);
            time += 0.3;
        }
        time = start + 2.4;
    }
    return Finish (guitar, rate, time + 0.3);
}

PluckedRecording GuitarPhrases::Dyads (int rate, bool octaves)
{
    PluckedGuitar guitar (rate, octaves ? 25 : 24);
    double time = 0.3;
    const std::vector<Frets> doubleStops { Frets { -1, -1, -1, 2, 3, -1 }, Frets { -1, -1, 2, 2, -1, -1 },
                                           Frets { -1, -1, -1, -1, 5, 5 }, Frets { -1, -1, 4, -1, 5, -1 },
                                           Frets { -1, -1, -1, 4, 5, -1 }, Frets { -1, 3, 2, -1, -1, -1 } };
    const std::vector<Frets> octaveShapes { Frets { 3, -1, 5, -1, -1, -1 }, Frets { 5, -1, 7, -1, -1, -1 },
                                            Frets { -1, 3, -1, 5, -1, -1 }, Frets { -1, 5, -1, 7, -1, -1 },
                                            Frets { -1, -1, 2, -1, 3, -1 }, Frets { -1, -1, -1, 4, -1, 5 } };
    for (const Frets& pair : octaves ? octaveShapes : doubleStops)
    {
        guitar.Strum (time, pair, 0.006, 0.6);
        time += 0.7;
    }
    return Finish (guitar, rate, time + 0.5);
}

std::vector<SampledGuitar::PhraseNote> GuitarPhrases::SampledChords()
{
    std::vector<SampledGuitar::PhraseNote> phrase;
    double time = 0.3;
    for (const std::vector<int>& chord : { std::vector<int> { 40, 47, 52, 56, 59, 64 }, std::vector<int> { 45, 52, 57, 60, 64 },
                                            std::vector<int> { 43, 50, 55 }, std::vector<int> { 45, 57 },
                                            std::vector<int> { 50, 57, 62, 66 }, std::vector<int> { 52, 55 } })
    {
        double onset = time;
        for (const int key : chord)
        {
            phrase.push_back ({ onset, 1.0, key, 100 });
            onset += 0.005;
        }
        time += 1.2;
    }
    return phrase;
}


GuitarPhrases::MovingPhrase GuitarPhrases::Bends (int rate)
{
    return PlayMoving (rate, 31, { Moving (57, 2.0, 0.15, 0.15), Moving (62, -2.0, 0.15, 0.15), Moving (64, 1.0, 0.15, 0.15),
                                   Moving (67, -1.0, 0.15, 0.15), Moving (52, 2.0, 0.15, 0.15), Moving (69, 2.0, 0.15, 0.15) });
}

GuitarPhrases::MovingPhrase GuitarPhrases::Vibrato (int rate)
{
    return PlayMoving (rate, 32, { Moving (55, 0.0, 0.0, 0.1, 30.0), Moving (60, 0.0, 0.0, 0.1, 30.0),
                                   Moving (64, 0.0, 0.0, 0.1, 30.0), Moving (69, 0.0, 0.0, 0.1, 30.0) });
}

GuitarPhrases::MovingPhrase GuitarPhrases::Slides (int rate)
{
    return PlayMoving (rate, 33, { Moving (57, 3.0, 0.2, 0.25), Moving (64, -4.0, 0.2, 0.25), Moving (59, 5.0, 0.2, 0.25) });
}

std::vector<SampledGuitar::PhraseNote> GuitarPhrases::SampledBends()
{
    std::vector<SampledGuitar::PhraseNote> phrase;
    double time = 0.3;
    for (const auto& [key, bend] : { std::pair { 57, 2.0 }, std::pair { 64, -2.0 }, std::pair { 52, 1.0 },
                                     std::pair { 67, -1.0 }, std::pair { 62, 2.0 } })
    {
        phrase.push_back ({ time, 1.0, key, 100, bend, 0.15, 0.15 });
        time += 1.2;
    }
    return phrase;
}

std::vector<GuitarPhrases::NamedRecording> GuitarPhrases::PluckedChordFixtures (int rate)
{
    const auto suffix = "-" + std::to_string (rate);
    std::vector<NamedRecording> fixtures;
    for (auto [name, recording] : { std::pair { "pluck-open-chords", OpenChords (rate) },
                                    std::pair { "pluck-power-chords", PowerChords (rate) },
                                    std::pair { "pluck-ringing-arpeggios", RingingArpeggios (rate) },
                                    std::pair { "pluck-double-stops", Dyads (rate, false) },
                                    std::pair { "pluck-octaves", Dyads (rate, true) } })
        fixtures.push_back ({ name + suffix, std::move (recording.mono), std::move (recording.truth) });
    return fixtures;
}

GuitarPhrases::NamedRecording GuitarPhrases::NoiseAndHum (int rate)
{
    auto background = NoiseBeds::PinkNoise (rate, 10.0, -73.0, 9);
    NoiseBeds::Mix (background, NoiseBeds::MainsHum (rate, 10.0, -73.0, rate % 44100 == 0 ? 50.0 : 60.0));
    return { "noise-and-hum-" + std::to_string (rate), std::move (background), {} };
}

const std::vector<GuitarPhrases::SampledFixture>& GuitarPhrases::SampledChordFixtures()
{
    static const std::vector<SampledFixture> fixtures { { "gm-steel-chords-44100", SampledGuitar::kSteelGuitar, 44100 },
                                                        { "gm-nylon-chords-48000", SampledGuitar::kNylonGuitar, 48000 },
                                                        { "gm-clean-chords-44100", SampledGuitar::kCleanGuitar, 44100 } };
    return fixtures;
}
