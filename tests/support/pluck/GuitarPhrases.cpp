/*
 * Test phrases are built here as lists of notes with fixed times, pitches and seeds. The plucked
 * ones add their notes to a PluckedGuitar and then go through Finish, which renders them, sets the
 * peak and lays faint noise beneath; the sampled ones return only the notes, with no audio. Both
 * corpora draw their scales, runs, tunes, arpeggios and strums from the same tables and helpers,
 * so a change to one of those alters the plucked and the sampled versions together.
 */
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
        // The noise goes in after the scaling, so it stays at -80 dB however loud the guitar came
        // out; added earlier, it would move with the guitar's peak.
        NoiseBeds::Mix (recording.mono, NoiseBeds::PinkNoise (rate, seconds, -80.0, 3));
        return recording;
    }

    // The string a note of this pitch is played on: the highest whose open note is at most the lowest pitch reached.
    int StringFor (double lowestPitch)
    {
        int string = 0;
        // The loop runs on after a match, so the last fitting string wins, and its open note must
        // lie at least two semitones under the pitch. In standard tuning (40, 45, 50, 55, 59, 64)
        // pitch 57 goes to string 3 at fret 2, but 56 to string 2 at fret 6. Pitches 40 and 41
        // match nothing and keep string 0.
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
            // A downward bend is placed by where it ends: 62 bent by -2 counts as 60 and goes to
            // string 3, where 62 itself would go to string 4.
            note.string = StringFor (std::min (note.pitch, note.pitch + note.bendSemitones));
            guitar.Add (note);
            played.push_back (note);
            time += 1.2;
        }
        // The notes go back with the onsets, durations and strings assigned here, so a caller can
        // tell when each one moves. Six notes make 0.3 + 6 * 1.2 + 0.3 = 7.8 s.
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
    // E, A, D, G, C and A minor in open position, from the lowest string to the highest; -1 marks
    // a string left out.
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
    // Root, fifth and octave on neighbouring strings: frets 0, 2, 2 give 40, 47 and 52.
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
            // A string left out takes no time, so the first one that sounds starts with the chord.
            if (chord[static_cast<size_t> (string)] < 0)
                continue;
            PluckedNote note;
            note.onset = time;
            note.string = string;
            note.pitch = PluckedGuitar::kStandardTuning[static_cast<size_t> (string)] + chord[static_cast<size_t> (string)];
            // The notes of a chord all end 2.2 s after its start: in the six-string chord the
            // first lasts 2.2 s and the last, which starts 1.5 s in, 0.7 s. The next chord follows
            // 0.2 s after that end.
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

PluckedRecording GuitarPhrases::Replucks (int rate)
{
    PluckedGuitar guitar (rate, 26);
    double time = 0.3;
    for (const int string : { 1, 2, 3 })
    {
        // Each gap is both the note's length and the wait until the same string is plucked again;
        // the closing 0.0 marks the last note, which lasts 0.6 s instead. The plucks fall 0, 0.15,
        // 0.4, 0.75 and 1.25 s into a string's turn, and the next string starts at 2.05 s, 0.2 s
        // after the last note ends.
        for (const double gap : { 0.15, 0.25, 0.35, 0.5, 0.0 })
        {
            PluckedNote note;
            note.onset = time;
            note.string = string;
            note.pitch = PluckedGuitar::kStandardTuning[static_cast<size_t> (string)];
            note.duration = gap > 0.0 ? gap : 0.6;
            guitar.Add (note);
            time += gap;
        }
        time += 0.8;
    }
    return Finish (guitar, rate, time + 0.2);
}

PluckedRecording GuitarPhrases::OverARingingNote (int rate)
{
    PluckedGuitar guitar (rate, 27);
    double time = 0.3;
    struct Pair
    {
        int lowString;
        int lowFret;
        int interval;
        double delay;
    };
    // Intervals of 11, 12 and 13 semitones are each paired once with delays of 0.1, 0.2 and 0.3 s.
    // At the octave the upper note's harmonics fall on those of the note already ringing; a
    // semitone to either side they do not.
    for (const Pair pair : { Pair { 0, 3, 12, 0.1 }, Pair { 1, 2, 11, 0.2 }, Pair { 0, 5, 13, 0.3 },
                             Pair { 1, 0, 12, 0.3 }, Pair { 2, 0, 11, 0.1 }, Pair { 1, 3, 13, 0.2 },
                             Pair { 2, 2, 12, 0.2 }, Pair { 0, 0, 11, 0.3 }, Pair { 2, 1, 13, 0.1 } })
    {
        PluckedNote low;
        low.onset = time;
        low.string = pair.lowString;
        low.pitch = PluckedGuitar::kStandardTuning[static_cast<size_t> (pair.lowString)] + pair.lowFret;
        low.duration = 1.1;
        guitar.Add (low);
        PluckedNote high = low;
        high.onset = time + pair.delay;
        high.pitch = low.pitch + pair.interval;
        // The upper note needs a string of its own, as one string cannot sound two pitches at
        // once. StringFor gives a higher string for each of these pairs: with 43 on string 0, 55
        // goes to string 2. Check this when adding a pair.
        high.string = StringFor (high.pitch);
        // Both notes end together: with a delay of 0.3 the upper one lasts 0.8 s.
        high.duration = low.onset + low.duration - high.onset;
        guitar.Add (high);
        time += 1.3;
    }
    return Finish (guitar, rate, time + 0.2);
}

PluckedRecording GuitarPhrases::LoneString (int rate, int string)
{
    // The index shifts the seed, so no two strings share one. It also indexes the tuning, so it
    // must lie between 0 and kStrings - 1.
    PluckedGuitar guitar (rate, 28 + static_cast<uint32_t> (string));
    PluckedNote note;
    note.onset = 0.2;
    note.string = string;
    note.pitch = PluckedGuitar::kStandardTuning[static_cast<size_t> (string)];
    note.duration = 10.0;
    guitar.Add (note);
    return Finish (guitar, rate, 10.4);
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
            // Keys are listed from low to high and start 5 ms apart, like a downward strum: the
            // sixth begins 25 ms after the first. Each keeps its full second, so the ends are
            // staggered too.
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
    // Taken by value because the elements of the list are const: only from a copy can the moves
    // below take the buffers. Each pair deduces const char* for its name, so literals of different
    // lengths still make one type.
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
    // Multiples of 44100 get hum at 50 Hz and other rates at 60 Hz, so 48000 gets 60.
    NoiseBeds::Mix (background, NoiseBeds::MainsHum (rate, 10.0, -73.0, rate % 44100 == 0 ? 50.0 : 60.0));
    // The note list is empty, so any note a tracker finds here is a false one.
    return { "noise-and-hum-" + std::to_string (rate), std::move (background), {} };
}

const std::vector<GuitarPhrases::SampledFixture>& GuitarPhrases::SampledChordFixtures()
{
    // Built on the first call and kept for the life of the program, so callers may hold on to the
    // reference.
    static const std::vector<SampledFixture> fixtures { { "gm-steel-chords-44100", SampledGuitar::kSteelGuitar, 44100 },
                                                        { "gm-nylon-chords-48000", SampledGuitar::kNylonGuitar, 48000 },
                                                        { "gm-clean-chords-44100", SampledGuitar::kCleanGuitar, 44100 } };
    return fixtures;
}

namespace
{
    struct Timbre
    {
        const char* name;
        PluckedString::Settings sound;
        int rate;
    };

    const std::vector<Timbre>& Timbres()
    {
        // The order matters: PluckedCorpus derives its seeds, the tempo of its runs and the spread
        // of its strums from an entry's position, so inserting or moving one changes the audio of
        // others.
        static const std::vector<Timbre> timbres {
            { "steel", { 4.0, 0.10, 0.0, 0.6, 1.0 }, 44100 },
            { "nylon", { 2.0, 0.22, 0.0, 0.0, 0.15 }, 48000 },
            { "neck", { 3.5, 0.15, 0.25, 0.2, 0.6 }, 48000 },
            { "bridge", { 3.0, 0.12, 0.08, 0.2, 0.8 }, 44100 },
        };
        return timbres;
    }

    // Keys of the styles; the plucked guitar plays each on the highest string that reaches it.
    const std::vector<int> kRun { 57, 60, 62, 64, 67, 69, 72, 74, 76, 74, 72, 69, 67, 64, 62, 60,
                                  57, 55, 52, 50, 48, 45, 48, 50, 52, 55, 57, 60, 57, 55, 52, 50 };
    // Quarter and eighth notes (in eighths) of a tune at 90 beats a minute.
    const std::vector<std::pair<int, int>> kMelody { { 64, 2 }, { 67, 1 }, { 69, 1 }, { 71, 2 }, { 69, 1 }, { 67, 1 },
                                                     { 64, 2 }, { 62, 2 }, { 60, 1 }, { 62, 1 }, { 64, 2 }, { 67, 3 },
                                                     { 65, 1 }, { 64, 1 }, { 62, 1 }, { 59, 2 }, { 60, 4 } };
    using Chord = std::vector<int>;
    // E, A and D major on six, five and four strings.
    const std::vector<Chord> kStrumChords { { 40, 47, 52, 56, 59, 64 }, { 45, 52, 57, 61, 64 }, { 50, 57, 62, 66 } };

    std::vector<std::pair<double, int>> ChromaticNotes()
    {
        // The 37 keys put the last onset at 0.3 + 0.4 * 36 = 14.7 s. PluckedCorpus renders a fixed
        // 15.5 s of them, so a wider range needs a longer recording there.
        std::vector<std::pair<double, int>> notes;
        for (int key = 40; key <= 76; ++key)
            notes.push_back ({ 0.3 + 0.4 * (key - 40), key });
        return notes;
    }

    double RunStep (size_t timbre)
    {
        // A sixteenth note at 100 beats a minute, 20 faster for each step of timbre: 0.15 s for 0
        // and 0.09375 s for 3.
        return 60.0 / (100.0 + 20.0 * static_cast<double> (timbre)) / 4.0;
    }

    // Arpeggios of C, Am, G and E in eighths at 120 beats a minute.
    std::vector<std::pair<double, int>> ArpeggioNotes()
    {
        std::vector<std::pair<double, int>> notes;
        double time = 0.3;
        for (const Chord& chord : { Chord { 48, 52, 55, 60, 64, 60, 55, 52 }, Chord { 45, 52, 57, 60, 64, 60, 57, 52 },
                                    Chord { 43, 47, 50, 55, 59, 55, 50, 47 }, Chord { 40, 47, 52, 56, 59, 56, 52, 47 } })
            for (const int key : chord)
            {
                notes.push_back ({ time, key });
                time += 0.25;
            }
        return notes;
    }

    // Strums in eighths at 100 beats a minute, down on the beat and up between, four strokes a chord.
    template <typename Play>
    void Strums (double perString, Play&& play)
    {
        // perString is only handed on; the callback spreads the stroke over the strings itself.
        // Three chords of four strokes put the last stroke at 3.6 s, inside the 4.3 s
        // PluckedCorpus renders.
        double time = 0.3;
        for (size_t c = 0; c < kStrumChords.size(); ++c)
            for (int stroke = 0; stroke < 4; ++stroke)
            {
                play (time, kStrumChords[c], perString, stroke % 2 == 1);
                time += 0.3;
            }
    }
}

std::vector<GuitarPhrases::NamedRecording> GuitarPhrases::PluckedCorpus()
{
    std::vector<NamedRecording> corpus;
    for (size_t t = 0; t < Timbres().size(); ++t)
    {
        const auto& timbre = Timbres()[t];
        const auto suffix = std::string ("-") + timbre.name + "-" + std::to_string (timbre.rate);
        const auto note = [&] (double onset, int key, double duration) {
            PluckedNote n;
            n.onset = onset;
            n.pitch = key;
            n.duration = duration;
            n.string = StringFor (key);
            n.sound = timbre.sound;
            return n;
        };
        // Call this once the guitar holds all its notes, since Finish renders it at once; seconds
        // has to reach past the last note.
        const auto add = [&] (const char* style, PluckedGuitar& guitar, double seconds) {
            auto recording = Finish (guitar, timbre.rate, seconds);
            corpus.push_back ({ std::string ("corpus-") + style + suffix, std::move (recording.mono),
                                std::move (recording.truth) });
        };
        // Ten seeds are set aside for each timbre and six used, so no two recordings of the corpus
        // share one: 40 to 45, then 50 to 55 and so on.
        const auto seed = static_cast<uint32_t> (40 + 10 * t);

        PluckedGuitar chromatic (timbre.rate, seed);
        for (const auto& [onset, key] : ChromaticNotes())
            chromatic.Add (note (onset, key, 0.38));
        add ("chromatic", chromatic, 15.5);

        PluckedGuitar runs (timbre.rate, seed + 1);
        const double step = RunStep (t);
        // A note lasts two steps and so runs on under the next, where SampledCorpus ends its notes
        // after 0.95 of a step.
        for (size_t i = 0; i < kRun.size(); ++i)
            runs.Add (note (0.3 + step * static_cast<double> (i), kRun[i], 2.0 * step));
        add ("runs", runs, 0.8 + step * static_cast<double> (kRun.size()));

        // Pluck, hammer on two frets, pull off back, each an eighth at 120 beats a minute, on four strings.
        PluckedGuitar legato (timbre.rate, seed + 2);
        double time = 0.3;
        for (const int string : { 1, 2, 3, 4 })
        {
            // fret holds a pitch, two semitones above the open string: on string 1, open at 45,
            // the three notes are 47, 49 and 47. With the rest after them each string takes 1 s.
            const int fret = PluckedGuitar::kStandardTuning[static_cast<size_t> (string)] + 2;
            for (int i = 0; i < 3; ++i)
            {
                auto n = note (time, i == 1 ? fret + 2 : fret, 0.25);
                n.string = string;
                n.legato = i > 0;
                legato.Add (n);
                time += 0.25;
            }
            time += 0.25;
        }
        add ("legato", legato, time + 0.5);

        PluckedGuitar melody (timbre.rate, seed + 3);
        time = 0.3;
        for (const auto& [key, eighths] : kMelody)
        {
            // An eighth is 60 / 90 / 2 = 1/3 s; the 20 ms taken off leaves a short gap before the
            // next note.
            melody.Add (note (time, key, eighths / 3.0 - 0.02));
            time += eighths / 3.0;
        }
        add ("melody", melody, time + 0.5);

        PluckedGuitar arpeggios (timbre.rate, seed + 4);
        const auto arpeggio = ArpeggioNotes();
        // Each length reaches to the end of its chord of eight notes: 2 s for the first, 0.25 s
        // for the last.
        for (size_t i = 0; i < arpeggio.size(); ++i)
            arpeggios.Add (note (arpeggio[i].first, arpeggio[i].second, 2.0 - 0.25 * static_cast<double> (i % 8)));
        add ("arpeggios", arpeggios, arpeggio.back().first + 1.0);

        PluckedGuitar strums (timbre.rate, seed + 5);
        Strums (0.010 + 0.005 * static_cast<double> (t), [&] (double onset, const Chord& chord, double perString, bool up) {
            for (size_t i = 0; i < chord.size(); ++i)
            {
                // i counts the notes in order of time and played is the place in the chord, so an
                // up stroke starts at the top: in the chord of four notes it begins with key 66 on
                // string 5.
                const size_t played = up ? chord.size() - 1 - i : i;
                // The chord fills the highest strings, one note each. This replaces the choice of
                // StringFor, which would put both 52 and 56 of the E chord on string 2.
                const int string = static_cast<int> (PluckedGuitar::kStrings - chord.size() + played);
                // The delay comes off the length, so all the strings stop 0.29 s after the stroke
                // begins, 10 ms before the next one. The widest spread, 0.025 s, still leaves the
                // sixth note 0.165 s.
                auto n = note (onset + perString * static_cast<double> (i), chord[played], 0.29 - perString * static_cast<double> (i));
                n.string = string;
                n.velocity = up ? 0.6f : 0.8f;
                strums.Add (n);
            }
        });
        add ("strums", strums, 4.3);
    }
    return corpus;
}

std::vector<GuitarPhrases::SampledPhrase> GuitarPhrases::SampledCorpus()
{
    std::vector<SampledPhrase> corpus;
    for (int program = SampledGuitar::kNylonGuitar; program <= SampledGuitar::kNylonGuitar + 7; ++program)
    {
        // The rate follows the program's parity, so the eight programs are split evenly between
        // the two rates.
        const int rate = program % 2 == 0 ? 48000 : 44100;
        const auto suffix = "-gm" + std::to_string (program) + "-" + std::to_string (rate);
        const auto add = [&] (const char* style, std::vector<SampledGuitar::PhraseNote> phrase) {
            corpus.push_back ({ std::string ("corpus-") + style + suffix, std::move (phrase), program, rate });
        };

        std::vector<SampledGuitar::PhraseNote> chromatic;
        for (const auto& [onset, key] : ChromaticNotes())
            chromatic.push_back ({ onset, 0.38, key, 100 });
        add ("chromatic", chromatic);

        std::vector<SampledGuitar::PhraseNote> runs;
        // The remainder keeps to the four tempos of the plucked timbres, so each tempo serves two
        // of the eight programs.
        const double step = RunStep (static_cast<size_t> (program % 4));
        for (size_t i = 0; i < kRun.size(); ++i)
            runs.push_back ({ 0.3 + step * static_cast<double> (i), 0.95 * step, kRun[i], 100 });
        add ("runs", runs);

        std::vector<SampledGuitar::PhraseNote> melody;
        double time = 0.3;
        for (const auto& [key, eighths] : kMelody)
        {
            melody.push_back ({ time, eighths / 3.0 - 0.02, key, 100 });
            time += eighths / 3.0;
        }
        add ("melody", melody);

        std::vector<SampledGuitar::PhraseNote> arpeggios;
        const auto arpeggio = ArpeggioNotes();
        // These notes stop 10 ms before the next begins, while those of the plucked arpeggios are
        // held to the end of the chord.
        for (size_t i = 0; i < arpeggio.size(); ++i)
            arpeggios.push_back ({ arpeggio[i].first, 0.24, arpeggio[i].second, 90 });
        add ("arpeggios", arpeggios);

        std::vector<SampledGuitar::PhraseNote> strums;
        Strums (0.010 + 0.005 * (program % 4), [&] (double onset, const Chord& chord, double perString, bool up) {
            // As in PluckedCorpus, i sets the time and the index below runs from the top on an up
            // stroke; no string has to be chosen here.
            for (size_t i = 0; i < chord.size(); ++i)
                strums.push_back ({ onset + perString * static_cast<double> (i), 0.29 - perString * static_cast<double> (i),
                                    chord[up ? chord.size() - 1 - i : i], up ? 80 : 100 });
        });
        add ("strums", strums);
    }
    return corpus;
}
