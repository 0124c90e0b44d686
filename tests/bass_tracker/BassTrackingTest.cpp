#include "tests/bass_tracker/TestBassModule.h"

#include "modules/framework/AudioBlock.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/support/BaselineTable.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tests/tracker_modules/TavrelTestAPI.h"
#include "tools/track_offline/BassTrackerRun.h"
#include "tools/track_offline/TrackScore.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <map>
#include <set>

// The bass tracker on bass lines of known notes: plucked by the string model and played by the General MIDI sound
// font's fingered and picked basses, at both rates. Nearly every note is heard on its key, with no lower F1, no later and
// with no more octave errors than measured (bass-tracking-baseline.tsv holds the figures: name, F1 at the 50 ms onset
// window the guitar tracker is scored at, F1 at 100 ms, latency median and 90th percentile in ms, octave errors;
// record new ones the test prints when the tracker improves). Most of the
// plucked line's extra notes are the twelfth of the note sounding (its third harmonic): the onset evidence of an
// unmatched candidate grows on every hop its template rises and is kept while it stays on its pitch, so a ringing
// third harmonic passes even the raised threshold of a suspected overtone within a few hops.
namespace
{
    constexpr double kF1Margin = 0.03;
    constexpr double kLatencyMarginMs = 3.0;
    constexpr double kLatencyP90MarginMs = 6.0;

    const int kLine[] = { 28, 33, 38, 43, 40, 45, 50, 55, 47, 52, 36, 31, 41, 48, 53, 29, 34, 46 };

    struct Recording
    {
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    Recording PluckedLine (int rate)
    {
        PluckedGuitar bass (rate, 17);
        double time = 0.25;
        int i = 0;
        for (const int key : kLine)
        {
            PluckedNote note;
            note.onset = time;
            note.duration = 0.4;
            note.pitch = key;
            note.string = 0;
            note.velocity = 0.55f + 0.1f * (float) (i++ % 4);
            note.sound.decaySeconds = 4.0;
            note.sound.pickPosition = 0.2;
            note.sound.brightness = 0.4;
            bass.Add (note);
            time += 0.45;
        }
        auto played = bass.Play (time + 0.4);
        NoiseBeds::NormalisePeak (played.mono, -6.0);
        NoiseBeds::Mix (played.mono, NoiseBeds::PinkNoise (rate, time + 0.4, -80.0, 5));
        return { std::move (played.mono), std::move (played.truth) };
    }

    std::vector<SampledGuitar::PhraseNote> SampledLine()
    {
        std::vector<SampledGuitar::PhraseNote> phrase;
        double time = 0.25;
        for (const int key : kLine)
        {
            phrase.push_back ({ time, 0.38, key, 100 });
            time += 0.45;
        }
        return phrase;
    }

    struct Baseline
    {
        double f1 = 0.0;
        double wideF1 = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
        int octaveErrors = 0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        return ReadBaselineTable<Baseline> (QUORVANE_BASS_TRACKING_BASELINE,
                                            &Baseline::f1, &Baseline::wideF1, &Baseline::latencyMedianMs,
                                            &Baseline::latencyP90Ms,
                                            &Baseline::octaveErrors);
    }

    void Measure (const std::string& name, const Recording& recording, int rate)
    {
        SCOPED_TRACE (name);
        const auto heard = RunBassTracker (recording.mono, rate);
        const double duration = (double) recording.mono.size() / rate;
        const auto score = ScoreTracking (recording.truth, heard, duration);
        ScoreOptions wide;
        wide.onsetWindow = 0.1;
        const auto wideScore = ScoreTracking (recording.truth, heard, duration, wide);
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << score.f1 << "\t" << wideScore.f1 << "\t"
                  << std::setprecision (1)
                  << score.latencyMedianMs.value_or (-1.0) << "\t" << score.latencyP90Ms.value_or (-1.0) << "\t"
                  << score.octaveErrors << "\t# "
                  << FormatSummaryLine (score) << std::endl;


        const auto baselines = ReadBaselines();
        const auto found = baselines.find (name);
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        EXPECT_GE (score.f1, found->second.f1 - kF1Margin);
        EXPECT_GE (wideScore.f1, found->second.wideF1 - kF1Margin);
        EXPECT_LE (score.octaveErrors, found->second.octaveErrors);
        // Nearly every note is heard on its key, the lowest ones a period or two of their 41 Hz later.
        EXPECT_GE (wideScore.recall, 0.94);
        ASSERT_TRUE (score.latencyMedianMs.has_value());
        EXPECT_LE (*score.latencyMedianMs, found->second.latencyMedianMs + kLatencyMarginMs);
        EXPECT_LE (*score.latencyP90Ms, found->second.latencyP90Ms + kLatencyP90MarginMs);
    }
}

TEST (BassTracking, PluckedBassLine)
{
    for (const int rate : { 44100, 48000 })
        Measure ("pluck-line-" + std::to_string (rate), PluckedLine (rate), rate);
}

TEST (BassTracking, SampledBassLines)
{
    struct Fixture
    {
        const char* name;
        int program;
        int rate;
    };
    for (const auto& fixture : { Fixture { "gm-fingered-44100", 33, 44100 }, Fixture { "gm-fingered-48000", 33, 48000 },
                                 Fixture { "gm-picked-44100", 34, 44100 }, Fixture { "gm-picked-48000", 34, 48000 } })
    {
        std::string error;
        auto rendered = SampledGuitar::Render (SampledLine(), fixture.program, fixture.rate, error);
        if (! rendered && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (rendered) << error;
        NoiseBeds::NormalisePeak (rendered->mono, -6.0);
        Measure (fixture.name, { std::move (rendered->mono), std::move (rendered->truth) }, fixture.rate);
    }
}

// Two notes on two strings, the second plucked while the first rings: in duophonic mode both sound as voices at once.
TEST (BassTracking, OverlappingNotesGiveTwoVoices)
{
    const int rate = 44100;
    PluckedGuitar bass (rate, 3);
    PluckedNote low;
    low.onset = 0.2;
    low.duration = 1.6;
    low.pitch = 33;
    low.string = 0;
    low.velocity = 0.9f;
    low.sound.decaySeconds = 6.0;
    PluckedNote high = low;
    high.onset = 0.8;
    high.duration = 1.0;
    high.pitch = 40;
    high.string = 1;
    bass.Add (low);
    bass.Add (high);
    auto played = bass.Play (2.2);
    NoiseBeds::NormalisePeak (played.mono, -6.0);

    const auto heard = RunBassTracker (played.mono, rate, 28, 2);
    std::set<int> keys;
    bool together = false;
    for (const auto& a : heard)
    {
        keys.insert (a.key);
        for (const auto& b : heard)
            if (a.key == 33 && b.key == 40 && a.onset < b.onset && a.offset > b.onset + 0.1)
                together = true;
    }
    EXPECT_TRUE (together);
    EXPECT_TRUE (keys.contains (33) && keys.contains (40));
}

// The module run by its threaded base hears what the harness hears: the harness is the module at its defaults.
TEST (BassTracking, ModuleOnItsWorkerHearsWhatTheHarnessHears)
{
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (true);
    const int rate = 48000;
    const auto recording = PluckedLine (rate);
    TavrelTestAPI api;
    api.inputGain = 0.0f;
    api.inputGate = 0.14f;
    SkelmorEngine engine;
    engine.SetNonRealtime (true);
    TestBassModule module (api, engine);
    module.Prepare (false, rate, 128);

    TrackedNoteCollector collector;
    AudioBlock block;
    block.count = 128;
    block.SetChannelCount (1);
    for (size_t first = 0; first + 128 <= recording.mono.size(); first += 128)
    {
        block.SetChannelCount (1);
        std::copy (recording.mono.begin() + (long) first, recording.mono.begin() + (long) first + 128, block.monoPlane->samples);
        block.monoPlane->count = 128;
        SkelmorFrame frame;
        const SkelmorFrame* out = module.Process (&block, &frame, nullptr);
        ASSERT_NE (out, nullptr);
        collector.AddFrame (*out, (double) (first + 128) / rate);
    }
    ThreadedSkelmorModule::forceNormalPriorityWorker.store (false);

    const auto alone = RunBassTracker (recording.mono, rate);
    const auto& through = collector.Notes();
    ASSERT_EQ (through.size(), alone.size());
    for (size_t i = 0; i < alone.size(); ++i)
    {
        EXPECT_EQ (through[i].key, alone[i].key) << i;
        EXPECT_NEAR (through[i].onset, alone[i].onset, 1e-9) << i;
    }
}
