#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

// Holds the polyphonic tracker to the note F1, octave errors, false notes and onset latency it was measured at, on
// plucked and sampled chords. When the tracker improves, record the new figures the test prints in
// poly-tracking-baseline.tsv.
namespace
{
    constexpr double kF1Margin = 0.03;
    constexpr int kOctaveErrorMargin = 1;
    constexpr double kFalseNotesMarginPerMinute = 2.0;
    constexpr double kLatencyMedianMarginMs = 3.0;
    constexpr double kLatencyP90MarginMs = 6.0;
    // Chords wait for the spectrum to settle before new keys enter, so a note counts as heard up to 100 ms late.
    constexpr double kOnsetWindow = 0.100;

    struct Baseline
    {
        double f1 = 0.0;
        int octaveErrors = 0;
        double falseNotesPerMinute = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        std::map<std::string, Baseline> baselines;
        std::ifstream file (QUORVANE_POLY_TRACKING_BASELINE);
        std::string line;
        while (std::getline (file, line))
        {
            if (line.empty() || line.front() == '#')
                continue;
            std::istringstream fields (line);
            std::string name;
            Baseline b;
            if (fields >> name >> b.f1 >> b.octaveErrors >> b.falseNotesPerMinute >> b.latencyMedianMs >> b.latencyP90Ms)
                baselines[name] = b;
        }
        return baselines;
    }

    using Frets = std::array<int, PluckedGuitar::kStrings>;

    PluckedRecording Finish (PluckedGuitar& guitar, int rate, double seconds)
    {
        auto recording = guitar.Play (seconds);
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        NoiseBeds::Mix (recording.mono, NoiseBeds::PinkNoise (rate, seconds, -80.0, 3));
        return recording;
    }

    // Strummed down, 1.2 s each: E, A, D, G, C and Am in the open position.
    PluckedRecording OpenChords (int rate)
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

    // Root, fifth and octave on the low strings, 0.8 s each.
    PluckedRecording PowerChords (int rate)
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

    // The notes of C, Am and G plucked one string at a time, 0.3 s apart, each left ringing through the chord.
    PluckedRecording RingingArpeggios (int rate)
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

    // Pairs on neighbouring strings (thirds, fourths, sixths) and octave shapes two strings apart, 0.7 s each.
    PluckedRecording Dyads (int rate, bool octaves)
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

    std::vector<SampledGuitar::PhraseNote> SampledChords()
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

    void Measure (const std::string& name, const std::vector<float>& samples, int rate,
                  const std::vector<TruthNote>& truth, const std::map<std::string, Baseline>& baselines)
    {
        SCOPED_TRACE (name);
        auto tracker = CreateTracker (TrackerKind::Polyphonic, rate);
        ASSERT_NE (tracker, nullptr);
        const auto heard = RunTracker (*tracker, samples, rate);
        ScoreOptions options;
        options.onsetWindow = kOnsetWindow;
        const auto score = ScoreTracking (truth, heard, static_cast<double> (samples.size()) / rate, options);
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t" << score.octaveErrors
                  << "\t" << std::setprecision (1) << score.falseNotesPerMinute << "\t"
                  << score.latencyMedianMs.value_or (0.0) << "\t" << score.latencyP90Ms.value_or (0.0) << "\t# "
                  << FormatSummaryLine (score) << std::endl;

        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const auto& baseline = found->second;
        EXPECT_GE (score.f1, baseline.f1 - kF1Margin);
        EXPECT_LE (score.octaveErrors, baseline.octaveErrors + kOctaveErrorMargin);
        EXPECT_LE (score.falseNotesPerMinute, baseline.falseNotesPerMinute + kFalseNotesMarginPerMinute);
        if (truth.empty())
            return;
        ASSERT_TRUE (score.latencyMedianMs.has_value());
        EXPECT_LE (*score.latencyMedianMs, baseline.latencyMedianMs + kLatencyMedianMarginMs);
        EXPECT_LE (*score.latencyP90Ms, baseline.latencyP90Ms + kLatencyP90MarginMs);
    }
}

TEST (PolyTrackingBaseline, PluckedChordsAndDyads)
{
    const auto baselines = ReadBaselines();
    for (const int rate : { 44100, 48000 })
    {
        const auto suffix = "-" + std::to_string (rate);
        const auto chords = OpenChords (rate);
        Measure ("pluck-open-chords" + suffix, chords.mono, rate, chords.truth, baselines);
        const auto power = PowerChords (rate);
        Measure ("pluck-power-chords" + suffix, power.mono, rate, power.truth, baselines);
        const auto arpeggios = RingingArpeggios (rate);
        Measure ("pluck-ringing-arpeggios" + suffix, arpeggios.mono, rate, arpeggios.truth, baselines);
        const auto doubleStops = Dyads (rate, false);
        Measure ("pluck-double-stops" + suffix, doubleStops.mono, rate, doubleStops.truth, baselines);
        const auto octaves = Dyads (rate, true);
        Measure ("pluck-octaves" + suffix, octaves.mono, rate, octaves.truth, baselines);
    }
}

// Ten seconds of pink noise and mains hum together at -70 dBFS.
TEST (PolyTrackingBaseline, NoiseAndHum)
{
    const auto baselines = ReadBaselines();
    for (const auto& [rate, mains] : { std::pair { 44100, 50.0 }, std::pair { 48000, 60.0 } })
    {
        auto background = NoiseBeds::PinkNoise (rate, 10.0, -73.0, 9);
        NoiseBeds::Mix (background, NoiseBeds::MainsHum (rate, 10.0, -73.0, mains));
        Measure ("noise-and-hum-" + std::to_string (rate), background, rate, {}, baselines);
    }
}

TEST (PolyTrackingBaseline, SampledGuitarChords)
{
    const auto baselines = ReadBaselines();
    struct Fixture
    {
        const char* name;
        int program;
        int rate;
    };
    for (const auto& fixture : { Fixture { "gm-steel-chords-44100", SampledGuitar::kSteelGuitar, 44100 },
                                 Fixture { "gm-nylon-chords-48000", SampledGuitar::kNylonGuitar, 48000 },
                                 Fixture { "gm-clean-chords-44100", SampledGuitar::kCleanGuitar, 44100 } })
    {
        std::string error;
        const auto recording = SampledGuitar::Render (SampledChords(), fixture.program, fixture.rate, error);
        if (! recording)
            GTEST_SKIP() << error;
        Measure (fixture.name, recording->mono, fixture.rate, recording->truth, baselines);
    }
}
