#include "tests/support/BaselineTable.h"
#include "tests/support/pluck/GuitarPhrases.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iomanip>
#include <iostream>
#include <map>

// Holds the polyphonic tracker to the note F1, octave errors, false notes and onset latency it was measured at, on
// plucked and sampled chords. When the tracker improves, record the new figures the test prints in
// poly-tracking-baseline.tsv.
namespace
{
    constexpr double kPolyF1Margin = 0.03;
    constexpr int kOctaveErrorMargin = 1;
    constexpr double kFalseNotesMarginPerMinute = 2.0;
    constexpr double kPolyLatencyMedianMarginMs = 3.0;
    constexpr double kPolyLatencyP90MarginMs = 6.0;
    // Chords wait for the spectrum to settle before new keys enter, so a note counts as heard up to 100 ms late.
    constexpr double kChordOnsetWindow = 0.100;

    struct PolyBaseline
    {
        double f1 = 0.0;
        int octaveErrors = 0;
        double falseNotesPerMinute = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
    };

    std::map<std::string, PolyBaseline> ReadPolyBaselines()
    {
        return ReadBaselineTable<PolyBaseline> (QUORVANE_POLY_TRACKING_BASELINE,
                                            &PolyBaseline::f1, &PolyBaseline::octaveErrors, &PolyBaseline::falseNotesPerMinute,
                                            &PolyBaseline::latencyMedianMs, &PolyBaseline::latencyP90Ms);
    }

    void MeasurePolyTracking (const std::string& name, const std::vector<float>& samples, int rate,
                  const std::vector<TruthNote>& truth, const std::map<std::string, PolyBaseline>& baselines)
    {
        SCOPED_TRACE (name);
        auto tracker = CreateTracker (TrackerKind::Polyphonic, rate);
        ASSERT_NE (tracker, nullptr);
        const auto heard = RunTracker (*tracker, samples, rate);
        ScoreOptions options;
        options.onsetWindow = kChordOnsetWindow;
        const auto score = ScoreTracking (truth, heard, static_cast<double> (samples.size()) / rate, options);
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t" << score.octaveErrors
                  << "\t" << std::setprecision (1) << score.falseNotesPerMinute << "\t"
                  << score.latencyMedianMs.value_or (0.0) << "\t" << score.latencyP90Ms.value_or (0.0) << "\t# "
                  << FormatSummaryLine (score) << std::endl;

        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        const auto& baseline = found->second;
        EXPECT_GE (score.f1, baseline.f1 - kPolyF1Margin);
        EXPECT_LE (score.octaveErrors, baseline.octaveErrors + kOctaveErrorMargin);
        EXPECT_LE (score.falseNotesPerMinute, baseline.falseNotesPerMinute + kFalseNotesMarginPerMinute);
        if (truth.empty())
            return;
        ASSERT_TRUE (score.latencyMedianMs.has_value());
        EXPECT_LE (*score.latencyMedianMs, baseline.latencyMedianMs + kPolyLatencyMedianMarginMs);
        EXPECT_LE (*score.latencyP90Ms, baseline.latencyP90Ms + kPolyLatencyP90MarginMs);
    }
}

TEST (PolyTrackingBaseline, PluckedChordsAndDyads)
{
    const auto baselines = ReadPolyBaselines();
    for (const int rate : { 44100, 48000 })
    {
        for (const auto& fixture : GuitarPhrases::PluckedChordFixtures (rate))
            MeasurePolyTracking (fixture.name, fixture.mono, rate, fixture.truth, baselines);
    }
}

// Ten seconds of pink noise and mains hum together at -70 dBFS.
TEST (PolyTrackingBaseline, NoiseAndHum)
{
    const auto baselines = ReadPolyBaselines();
    for (const int rate : { 44100, 48000 })
    {
        const auto background = GuitarPhrases::NoiseAndHum (rate);
        MeasurePolyTracking (background.name, background.mono, rate, {}, baselines);
    }
}

TEST (PolyTrackingBaseline, SampledGuitarChords)
{
    const auto baselines = ReadPolyBaselines();
    for (const auto& fixture : GuitarPhrases::SampledChordFixtures())
    {
        std::string error;
        const auto recording = SampledGuitar::Render (GuitarPhrases::SampledChords(), fixture.program, fixture.rate, error);
        if (! recording && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (recording) << error;
        MeasurePolyTracking (fixture.name, recording->mono, fixture.rate, recording->truth, baselines);
    }
}

// A jazz electric's chromatic scale E2 to E5: each played note is heard as one note, not cut a few hops after it
// starts and begun again with a new id when the best hypothesis changes to one that admitted the same pluck later.
TEST (PolyTracking, HearsEachChromaticStepAsOneNote)
{
    std::vector<SampledGuitar::PhraseNote> phrase;
    for (int key = 40; key <= 76; ++key)
        phrase.push_back ({ 0.3 + 0.4 * (key - 40), 0.38, key, 100 });
    std::string error;
    const auto recording = SampledGuitar::Render (phrase, SampledGuitar::kJazzGuitar, 48000, error);
    if (! recording && ! SampledGuitar::Installed())
        GTEST_SKIP() << error;
    ASSERT_TRUE (recording) << error;

    auto tracker = CreateTracker (TrackerKind::Polyphonic, 48000);
    ASSERT_NE (tracker, nullptr);
    const auto heard = RunTracker (*tracker, recording->mono, 48000);
    for (const auto& played : phrase)
    {
        const auto starts = std::count_if (heard.begin(), heard.end(), [&] (const TrackedNote& note) {
            return note.key == played.key && note.onset > played.onset && note.onset < played.onset + played.duration;
        });
        EXPECT_EQ (starts, 1) << "key " << played.key;
    }
}
