/*
 * Checks when UpperNoteCheck suppresses a note that the octave below it and a second, newly
 * started note, the partner, can account for. A Scene renders tones into a BaseAnalysis and sets
 * by hand the state the check reads: when notes were last seen and when evidence runs began and
 * were last current. True means suppressed. The outcome stays in the analysis as a track, a
 * confirmation and a cached answer, so later queries on one scene depend on earlier ones. The last
 * test measures a bank's prediction directly.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/evidence/BaseAnalysis.h"
#include "tracker_engine/evidence/UpperNoteCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using agreement57::BaseAnalysis;

namespace
{
    constexpr int32_t kRate = 44100;

    // The octave below (52) sounds from the start; the partner (67) starts 1840 samples before the query, its
    // evidence run 300 samples later. The query asks about 64.
    struct Scene
    {
        static constexpr int64_t kQuery = 7500;
        static constexpr int64_t kPartnerStart = kQuery - 1840;

        std::unique_ptr<BaseAnalysis> analysis = std::make_unique<BaseAnalysis> (kRate, 7, 2.5f);
        std::vector<HarmonicTone> voices { { 52, 0.3f, 0 }, { 67, 0.3f, kPartnerStart } };

        // Writes the scene up to the query and marks the octave below as seen and the partner's run as current.
        void Play (int64_t until = kQuery)
        {
            // Renders a quarter of a second past the query, 11025 samples or 86 whole hops, for
            // NextHop to read from; the longest loop here takes 60.
            samples = RenderHarmonicTones (voices, until + kRate / 4, kRate);
            analysis->Reset();
            analysis->Write (samples.data(), static_cast<size_t> (until));
            // The run begins at sample 5960, so at the default query it is 1540 samples or 34.9 ms
            // old. MarkHop fills in its end.
            analysis->evidenceRuns[67] = { static_cast<uint64_t> (kPartnerStart + 300), 0 };
            MarkHop();
        }

        // One more hop of the scene, keeping the octave below seen and the partner's run current.
        void NextHop()
        {
            // The sample count doubles as the read position, since Play resets the analysis and
            // writes from sample 0.
            analysis->Write (samples.data() + analysis->sampleCount, 128);
            MarkHop();
        }

        void MarkHop()
        {
            analysis->noteSeen[52] = analysis->sampleCount - 256;
            analysis->evidenceRuns[67].last = analysis->sampleCount;
        }

        std::vector<float> samples;

        // Asks at the newest sample, because queries for other times are refused.
        bool Ask (int32_t note = 64)
        {
            return agreement57::UpperNoteCheck (analysis.get(), note, 1, analysis->sampleCount, false);
        }
    };
}

TEST (UpperNoteCheckTest, TheOctaveBelowWithAStartingPartnerSuppressesTheNoteAndStartsATrack)
{
    Scene scene;
    scene.Play();
    const auto time = scene.analysis->sampleCount;
    EXPECT_TRUE (scene.Ask());
    const auto& track = scene.analysis->tracks[64];
    EXPECT_EQ (track.partner, 67);
    EXPECT_EQ (track.start, time);
    EXPECT_EQ (track.last, time);
    EXPECT_EQ (scene.analysis->confirmations[64].partner, -1);
    EXPECT_TRUE (scene.Ask()) << "the same time is answered from the cache";
    EXPECT_EQ (scene.analysis->tracks[64].start, time);
}

TEST (UpperNoteCheckTest, TheNotesOwnHarmonicsConfirmItAgainstThePartner)
{
    // Even a fifth of the octave's level of 0.3 is enough to confirm the note.
    for (const float level : { 0.06f, 0.2f })
    {
        Scene scene;
        scene.voices.push_back ({ 64, level, Scene::kPartnerStart });
        scene.Play();
        const auto time = scene.analysis->sampleCount;
        EXPECT_FALSE (scene.Ask()) << level;
        const auto& confirmation = scene.analysis->confirmations[64];
        EXPECT_EQ (confirmation.partner, 67);
        EXPECT_EQ (confirmation.queryTime, time);
        // The banks model the octave below from before the partner's run started.
        EXPECT_LT (confirmation.analysisTime, static_cast<uint64_t> (Scene::kPartnerStart));
        EXPECT_EQ (scene.analysis->tracks[64].partner, -1);
    }
}

TEST (UpperNoteCheckTest, AQueryFromAnotherTimeIsRefusedAndLeavesTheCache)
{
    Scene scene;
    scene.Play();
    const auto time = scene.analysis->sampleCount;
    ASSERT_TRUE (scene.Ask());
    for (const auto other : { time - 1, time + 128 })
        EXPECT_FALSE (agreement57::UpperNoteCheck (scene.analysis.get(), 64, 1, other, false));
    EXPECT_EQ (scene.analysis->cachedTime[64], time);
    EXPECT_TRUE (scene.analysis->cachedAnswer[64]);
}

TEST (UpperNoteCheckTest, NothingIsSuppressedWithoutItsConditions)
{
    struct Case
    {
        const char* name;
        void (*change) (Scene&);
        int32_t note = 64;
    };
    // At 44100 Hz the offsets are 45.01 ms for 1985 samples, 31.7 ms for 1400, 36.01 ms for 1588
    // and 12.02 ms for 530. The swaps leave 67 with a default run. For note 48 the octave below,
    // 36, is marked as seen, so that condition is not what refuses it.
    const Case cases[] {
        { "octave below last seen 45 ms ago", [] (Scene& s) { s.analysis->noteSeen[52] = s.analysis->sampleCount - 1985; } },
        { "octave below never seen", [] (Scene& s) { s.analysis->noteSeen[52] = 0; } },
        { "the note seen 32 ms ago", [] (Scene& s) { s.analysis->noteSeen[64] = s.analysis->sampleCount - 1400; } },
        { "partner run started too long ago", [] (Scene& s) { s.analysis->evidenceRuns[67].first = s.analysis->sampleCount - 1588; } },
        { "partner run not current", [] (Scene& s) { s.analysis->evidenceRuns[67].last = s.analysis->sampleCount - 530; } },
        { "only the octave below has a run",
          [] (Scene& s) { std::swap (s.analysis->evidenceRuns[52], s.analysis->evidenceRuns[67]); } },
        { "only the note itself has a run",
          [] (Scene& s) { std::swap (s.analysis->evidenceRuns[64], s.analysis->evidenceRuns[67]); } },
        { "below the checked range", [] (Scene& s) { s.analysis->noteSeen[36] = s.analysis->sampleCount; }, 48 },
        { "no check level", [] (Scene& s) { s.analysis->checkLevel = 0; } },
    };
    for (const auto& c : cases)
    {
        Scene scene;
        scene.Play();
        // The change comes after Play, so that MarkHop does not overwrite it.
        c.change (scene);
        EXPECT_FALSE (scene.Ask (c.note)) << c.name;
    }
}

TEST (UpperNoteCheckTest, TheNoteSeenInTheFrameEndsItsTrack)
{
    Scene scene;
    scene.Play();
    ASSERT_TRUE (scene.Ask());
    // A new hop is needed, as a second query at the same time would be answered from the cache.
    scene.NextHop();
    scene.analysis->noteSeen[64] = scene.analysis->sampleCount;
    EXPECT_FALSE (scene.Ask());
    EXPECT_EQ (scene.analysis->tracks[64].partner, -1);
}

TEST (UpperNoteCheckTest, ATrackSuppressesForAtMostTwelveHundredthsOfASecond)
{
    Scene scene;
    scene.Play();
    const auto start = scene.analysis->sampleCount;
    ASSERT_TRUE (scene.Ask());
    uint64_t lastSuppressed = start;
    // 60 hops are 7680 samples, more than the 5292 that make 0.12 s, so the loop ends by its break
    // when the limit holds.
    for (int hop = 0; hop < 60; ++hop)
    {
        scene.NextHop();
        if (! scene.Ask())
            break;
        lastSuppressed = scene.analysis->sampleCount;
    }
    EXPECT_LT (lastSuppressed - start, 5292u);
    // Hop 41, at 5248 samples, is the only multiple of 128 between the two bounds.
    EXPECT_GT (lastSuppressed - start, 5292u - 128u) << "the partner alone keeps the note suppressed to the end";
    EXPECT_EQ (scene.analysis->tracks[64].partner, -1);
}

TEST (UpperNoteCheckTest, TheNoteRisingDuringATrackEndsTheSuppression)
{
    Scene scene;
    scene.voices.push_back ({ 64, 0.15f, Scene::kQuery + 1280 });
    scene.Play();
    ASSERT_TRUE (scene.Ask());
    int32_t suppressedHops = 0;
    // The first query repeats the one above at the same time. The counter ends as the number of
    // the first hop that is not suppressed: at least 10, since the note starts 1280 samples or ten
    // hops after the query, and at most 17.
    for (int hop = 0; hop < 20 && scene.Ask(); ++hop, ++suppressedHops)
        scene.NextHop();
    EXPECT_GE (suppressedHops, 10) << "suppressed until the note starts";
    EXPECT_LT (suppressedHops, 18) << "released once two bank spans hold the note";
    EXPECT_EQ (scene.analysis->tracks[64].partner, -1);
}

TEST (UpperNoteCheckTest, ADecayingOctaveBelowExtrapolatesOneSpanAheadWithinMinus30Decibels)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const float decay : { 1.5f, 0.25f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, decay " << decay << " s");
            auto analysis = std::make_unique<BaseAnalysis> (rate, 7, 2.5f);
            const auto samples = RenderHarmonicTones ({ { 52, 0.3f, 0, decay } }, 6000, rate);
            analysis->Write (samples.data(), samples.size());
            auto& bank = analysis->banks.bank9;
            ASSERT_TRUE (bank.Analyse (*analysis, 64, 67, analysis->sampleCount, 0));
            const auto ahead = bank.Record (64).analysisTime + static_cast<uint64_t> (bank.Span());
            double error = 0.0, level = 0.0;
            for (int32_t h = 1; h <= 12; ++h)
                if (bank.Record (64).overlaps[h - 1].free)
                    for (int32_t variant : { 0, 1 })
                    {
                        const auto measured = bank.Measure (*analysis, 64, h, ahead).value;
                        error += std::norm (measured - bank.Predict (64, h, ahead, variant));
                        level += std::norm (measured);
                    }
            // Fails when no harmonic was free, and keeps the division below from a zero divisor.
            ASSERT_GT (level, 0.0);
            // The sums hold squared magnitudes, hence the factor 10; -30 dB allows an error of a
            // thousandth of the measured energy. That energy is added once per variant, just as
            // the error is.
            EXPECT_LT (10.0 * std::log10 (error / level), -30.0);
        }
}
