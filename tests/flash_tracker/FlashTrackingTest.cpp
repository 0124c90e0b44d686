/*
 * Renders one sixteen-key phrase through two sound sources, runs each recording through the flash
 * tracker and the monophonic one, and scores both against the note truth that came with the audio.
 * Both tests end in Measure, which prints the figures first and then holds the flash figures to
 * the stored row. The row is looked up by the name a test passes, so that name has to match its
 * key in the baseline table exactly. The monophonic score is printed for comparison and can fail
 * nothing.
 */
#include "tests/support/BaselineTable.h"
#include "tests/support/pluck/NoiseBeds.h"
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/pluck/SampledGuitar.h"
#include "tools/track_offline/FlashTrackerRun.h"
#include "tools/track_offline/TrackScore.h"
#include "tools/track_offline/TrackerRun.h"
#include "trackers/recognition/processors/RecognitionProcessor.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <iostream>
#include <map>

// "Tavrel 3.1" on single-note guitar phrases with bends and slides, plucked by the string model and played by the
// sound font's guitars at both rates, printed beside the monophonic model of "Tavrel 3". It may not fall below the
// F1 or rise above the latency and octave errors it was measured at (flash-tracking-baseline.tsv: name, F1, latency
// median and 90th percentile in ms, octave errors; record new figures the test prints when the tracker improves).
namespace
{
    // A recorded F1 of 0.900 still passes at 0.870. Octave errors have no such margin: one more
    // than the row fails.
    constexpr double kF1Margin = 0.03;
    constexpr double kLatencyMarginMs = 2.0;
    constexpr double kLatencyP90MarginMs = 4.0;

    struct Recording
    {
        std::vector<float> mono;
        std::vector<TruthNote> truth;
    };

    // Both renderings play the keys in this order, one every 0.35 s from 0.2 s on, so the last
    // starts at 5.45 s.
    const int kPhrase[] = { 45, 48, 50, 52, 55, 57, 60, 62, 64, 67, 64, 60, 57, 52, 47, 43 };

    Recording PluckedPhrase (int rate)
    {
        PluckedGuitar guitar (rate, 23);
        double time = 0.2;
        int i = 0;
        for (const int key : kPhrase)
        {
            PluckedNote note;
            note.onset = time;
            note.duration = 0.3;
            note.pitch = key;
            // The bounds are upper and strict, tested in rising order: key 52 fails the first and
            // passes the second, giving string 2, while key 55 already goes to string 3.
            note.string = key < 50 ? 1 : key < 55 ? 2 : key < 59 ? 3 : key < 64 ? 4 : 5;
            // Velocity cycles through 0.5, 0.6, 0.7 and 0.8, so the bent notes, at remainder 3,
            // are also the loudest.
            note.velocity = 0.5f + 0.1f * (float) (i % 4);
            // Every fourth note bends a whole tone up, every fifth slides with vibrato.
            if (i % 4 == 3)
            {
                note.bendSemitones = 2.0;
                note.bendDelay = 0.08;
                note.bendSeconds = 0.12;
            }
            // Indices 4, 9 and 14 get this. The first index to meet both conditions would be 19,
            // past the end of the phrase, so no note has bend and vibrato together.
            if (i % 5 == 4)
                note.vibratoCents = 25.0;
            guitar.Add (note);
            time += 0.35;
            ++i;
        }
        // The loop leaves time one step past the last onset, at 5.8 s, so the recording runs to
        // 6.1 s and the last note can ring out.
        auto played = guitar.Play (time + 0.3);
        // The peak is set before the noise is mixed in, so the noise keeps the same distance from
        // the guitar whatever level the model rendered at.
        NoiseBeds::NormalisePeak (played.mono, -6.0);
        NoiseBeds::Mix (played.mono, NoiseBeds::PinkNoise (rate, time + 0.3, -80.0, 7));
        return { std::move (played.mono), std::move (played.truth) };
    }

    std::vector<SampledGuitar::PhraseNote> SampledPhrase()
    {
        std::vector<SampledGuitar::PhraseNote> phrase;
        double time = 0.2;
        int i = 0;
        for (const int key : kPhrase)
        {
            SampledGuitar::PhraseNote note { time, 0.3, key, 100 };
            // The index is tested before it is incremented, so the bends fall on notes 3, 7, 11
            // and 15, as in PluckedPhrase.
            if (i++ % 4 == 3)
            {
                note.bendSemitones = 2.0;
                note.bendDelay = 0.08;
                note.bendSeconds = 0.12;
            }
            phrase.push_back (note);
            time += 0.35;
        }
        return phrase;
    }

    struct Baseline
    {
        double f1 = 0.0;
        double latencyMedianMs = 0.0;
        double latencyP90Ms = 0.0;
        int octaveErrors = 0;
    };

    std::map<std::string, Baseline> ReadBaselines()
    {
        // The member pointers stand in the order of the table's columns, so a new column needs its
        // pointer at the matching place.
        return ReadBaselineTable<Baseline> (QUORVANE_FLASH_TRACKING_BASELINE,
                                            &Baseline::f1, &Baseline::latencyMedianMs, &Baseline::latencyP90Ms,
                                            &Baseline::octaveErrors);
    }

    void Measure (const std::string& name, const Recording& recording, int rate)
    {
        SCOPED_TRACE (name);
        const double seconds = (double) recording.mono.size() / rate;
        const auto flash = ScoreTracking (recording.truth, RunFlashTracker (recording.mono, rate), seconds);
        auto mono = CreateTracker (TrackerKind::Monophonic, rate);
        const auto beside = ScoreTracking (recording.truth, RunTracker (*mono, recording.mono, rate), seconds);
        // Printing comes before the assertions, so a recording without a row still shows the
        // figures to enter. The part before the # has the table's column order, and a latency that
        // could not be measured prints as -1.0.
        std::cout << std::fixed << std::setprecision (3) << name << "\t" << flash.f1 << "\t" << std::setprecision (1)
                  << flash.latencyMedianMs.value_or (-1.0) << "\t" << flash.latencyP90Ms.value_or (-1.0) << "\t"
                  << flash.octaveErrors << "\t# " << FormatSummaryLine (flash) << "\n#\tTavrel 3 monophonic: "
                  << FormatSummaryLine (beside) << std::endl;

        const auto baselines = ReadBaselines();
        const auto found = baselines.find (name);
        // A failed ASSERT returns from Measure alone: it keeps the end iterator from being
        // dereferenced below, and the caller's loop goes on to its next recording.
        ASSERT_NE (found, baselines.end()) << "no baseline recorded";
        EXPECT_GE (flash.f1, found->second.f1 - kF1Margin);
        EXPECT_LE (flash.octaveErrors, found->second.octaveErrors);
        ASSERT_TRUE (flash.latencyMedianMs.has_value());
        EXPECT_LE (*flash.latencyMedianMs, found->second.latencyMedianMs + kLatencyMarginMs);
        EXPECT_LE (*flash.latencyP90Ms, found->second.latencyP90Ms + kLatencyP90MarginMs);
    }
}

TEST (FlashTracking, PluckedPhraseWithBends)
{
    for (const int rate : { 44100, 48000 })
        Measure ("pluck-phrase-" + std::to_string (rate), PluckedPhrase (rate), rate);
}

TEST (FlashTracking, SampledPhrasesWithBends)
{
    struct Fixture
    {
        const char* name;
        int program;
        int rate;
    };
    for (const auto& fixture : { Fixture { "gm-steel-44100", SampledGuitar::kSteelGuitar, 44100 },
                                 Fixture { "gm-clean-48000", SampledGuitar::kCleanGuitar, 48000 },
                                 Fixture { "gm-nylon-48000", SampledGuitar::kNylonGuitar, 48000 } })
    {
        std::string error;
        auto rendered = SampledGuitar::Render (SampledPhrase(), fixture.program, fixture.rate, error);
        // Only a missing sound font skips the test, and the skip leaves the whole loop. A
        // rendering that fails with the font installed reaches the assertion below and counts as a
        // failure.
        if (! rendered && ! SampledGuitar::Installed())
            GTEST_SKIP() << error;
        ASSERT_TRUE (rendered) << error;
        NoiseBeds::NormalisePeak (rendered->mono, -6.0);
        Measure (fixture.name, { std::move (rendered->mono), std::move (rendered->truth) }, fixture.rate);
    }
}
