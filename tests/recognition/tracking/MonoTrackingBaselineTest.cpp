/*
 * Runs the monophonic tracker over rendered phrases whose notes are known and fails when it does
 * worse than a recorded table by more than a margin. Each test renders recordings with their
 * truth, and Measure feeds the samples to a new tracker, scores what it heard against the truth
 * and looks up the limits by fixture name. The two sources differ in articulation: the plucked run
 * leaves no gaps between notes, the sampled scale short ones.
 */
#include "tests/support/BaselineTable.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <charconv>
#include <iomanip>
#include <iostream>
#include <map>

// Holds the monophonic tracker to the note F1 and onset latency it was measured at, on plucked and sampled phrases.
// When the tracker improves, record the new figures the test prints in mono-tracking-baseline.tsv.
namespace
{
    // The limits work one way: a recorded F1 of 0.95 would pass down to 0.92 and a latency may
    // grow by the given milliseconds, while better figures pass however far they move.
    constexpr double kF1Margin = 0.03;
    constexpr double kLatencyMedianMarginMs = 3.0;
    constexpr double kLatencyP90MarginMs = 6.0;

    struct Baseline
    {
        double f1 = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        // The fields are listed in the order in which Measure prints them, so that a printed line
        // fits the table; change both together.
        return ReadBaselineTable<Baseline> (QUORVANE_MONO_TRACKING_BASELINE,
                                            &Baseline::f1, &Baseline::latencyMedianMs, &Baseline::latencyP90Ms);
    }

    // A chromatic run up the neck, each note ringing until the next is plucked on the same string, over a faint
    // noise floor.
    PluckedRecording PluckedRun (int rate)
    {
        PluckedGuitar guitar (rate, 5);
        double time = 0.25;
        for (int key = 40; key <= 76; ++key)
        {
            PluckedNote note;
            note.onset = time;
            note.duration = 0.4;
            note.pitch = key;
            // Each key goes on the highest string whose open key it reaches: string 0 takes 40 to
            // 44, and string 5 takes 64 to 76, the only one to go past fret 4.
            note.string = key < 45 ? 0 : key < 50 ? 1 : key < 55 ? 2 : key < 59 ? 3 : key < 64 ? 4 : 5;
            // Steps through 0.60, 0.65, 0.70, 0.75 and 0.80, so that loudness varies from note to
            // note.
            note.velocity = 0.6f + 0.05f * static_cast<float> (key % 5);
            guitar.Add (note);
            time += 0.4;
        }
        auto recording = guitar.Play (time + 0.5);
        NoiseBeds::NormalisePeak (recording.mono, -6.0);
        // Mixed in after normalising, so the noise keeps its own level of -80 dB and is not scaled
        // along with the guitar.
        NoiseBeds::Mix (recording.mono, NoiseBeds::PinkNoise (rate, time + 0.5, -80.0, 3));
        return recording;
    }

    // A scale up two octaves and back down, detached.
    std::vector<SampledGuitar::PhraseNote> SampledPhrase()
    {
        std::vector<SampledGuitar::PhraseNote> phrase;
        double time = 0.25;
        for (const int key : { 40, 43, 45, 47, 50, 52, 55, 57, 59, 62, 64, 67, 69, 71, 72, 74, 76, 72, 69, 64, 60, 57,
                               52, 48, 45, 40 })
        {
            // Each note lasts 0.3 s and the next starts 0.35 s after it, which leaves 50 ms
            // between them.
            phrase.push_back ({ time, 0.3, key, 100 });
            time += 0.35;
        }
        return phrase;
    }

    void Measure (const std::string& name, const std::vector<float>& samples, int rate,
                  const std::vector<TruthNote>& truth, const std::map<std::string, Baseline>& baselines)
    {
        SCOPED_TRACE (name);
        auto tracker = CreateTracker (TrackerKind::Monophonic, rate);
        const auto heard = RunTracker (*tracker, samples, rate);
        const auto score = ScoreTracking (truth, heard, static_cast<double> (samples.size()) / rate);
        // Printed before the checks, so a fixture with no baseline yet still shows the figures to
        // record; -1 stands for a latency without a value.
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t" << std::setprecision (1)
                  << score.latencyMedianMs.value_or (-1.0) << "\t" << score.latencyP90Ms.value_or (-1.0) << "\t# "
                  << FormatSummaryLine (score) << std::endl;

        const auto found = baselines.find (name);
        // A failed ASSERT leaves only this function, so the caller goes on to measure its
        // remaining fixtures.
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const auto& baseline = found->second;
        EXPECT_GE (score.f1, baseline.f1 - kF1Margin);
        ASSERT_TRUE (score.latencyMedianMs.has_value());
        EXPECT_LE (*score.latencyMedianMs, baseline.latencyMedianMs + kLatencyMedianMarginMs);
        EXPECT_LE (*score.latencyP90Ms, baseline.latencyP90Ms + kLatencyP90MarginMs);
    }
}

TEST (MonoTrackingBaseline, PluckedChromaticRun)
{
    const auto baselines = ReadBaselines();
    for (const int rate : { 44100, 48000 })
    {
        const auto recording = PluckedRun (rate);
        // The name is the key into the table, here pluck-chromatic-44100 and
        // pluck-chromatic-48000, so renaming it here means renaming the row as well.
        Measure ("pluck-chromatic-" + std::to_string (rate), recording.mono, rate, recording.truth, baselines);
    }
}

TEST (MonoTrackingBaseline, SampledGuitarScales)
{
    const auto baselines = ReadBaselines();
    struct Fixture
    {
        const char* name;
        int program;
        int rate;
    };
    for (const auto& fixture : { Fixture { "gm-nylon-44100", SampledGuitar::kNylonGuitar, 44100 },
                                 Fixture { "gm-steel-48000", SampledGuitar::kSteelGuitar, 48000 },
                                 Fixture { "gm-jazz-44100", SampledGuitar::kJazzGuitar, 44100 },
                                 Fixture { "gm-clean-48000", SampledGuitar::kCleanGuitar, 48000 } })
    {
        std::string error;
        const auto recording = SampledGuitar::Render (SampledPhrase(), fixture.program, fixture.rate, error);
        // Unlike a failed check inside Measure, the skip leaves the whole test, so the fixtures
        // after this one are not tried either.
        if (! recording && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (recording) << error;
        Measure (fixture.name, recording->mono, fixture.rate, recording->truth, baselines);
    }
}
