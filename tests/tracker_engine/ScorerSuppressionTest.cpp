/*
 * Puts a scorer into a chosen state by writing its clock, slots, magnitudes and scores directly,
 * runs one suppression step and reads back which pitches are still admitted. The octave-shadow
 * tests go through ShadowHop, so a baseline hop with the lower note sounding has to come before
 * the hop that is judged. The pair-origin tests start from PairScene, a state in which pitch 64 is
 * withdrawn, and alter it before a single call to SuppressPairOrigins. The sample counter alone
 * carries time.
 */
#include "tests/support/tracker_engine/ScorerRings.h"
#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"
#include "tracker_engine/scorer/OctaveShadow.h"
#include "tracker_engine/scorer/PairOriginSuppression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace
{
    GuitarTrackerConfig SuppressionConfig() { return { 44100.0, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 }; }

    // One hop of the octave-shadow test with every harmonic of every pitch at magnitude, pitch 64 admitted.
    void ShadowHop (LearnedAdmissionScorer& scorer, float magnitude, float score = 0.5f)
    {
        // The clock moves before the step runs, so a baseline carries the new count. Even a scorer
        // that starts at 0 then gets the nonzero stamp 128, which matters because a stamp of 0 is
        // read as no watch.
        scorer.sampleCount += 128;
        std::fill (scorer.hopMagnitudes.begin(), scorer.hopMagnitudes.end(), magnitude);
        // Clearing the scores drops the withdrawal of the previous hop, so pitch 64 has to be
        // decided on again in each hop.
        scorer.pitchScores = {};
        scorer.pitchScores.admitted[64] = true;
        scorer.pitchScores.admission[64] = score;
        TestOctaveShadow (scorer);
    }
}

TEST (ScorerOctaveShadowTest, APitchAnOctaveAboveAnEndedNoteStaysOutFor300Ms)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (SuppressionConfig(), true);
    scorer->sampleCount = 44100;
    HoldScorerNote (*scorer, 52, 52.0f, 1, 0);
    // While 52 sounds the baseline of 64 is taken again every hop and 64 is left admitted.
    for (int32_t hop = 0; hop < 3; ++hop)
    {
        ShadowHop (*scorer, 0.01f);
        EXPECT_TRUE (scorer->pitchScores.admitted[64]);
        EXPECT_FALSE (scorer->pitchScores.suppressed[64]);
        EXPECT_EQ (scorer->octaveShadow.since[64], scorer->sampleCount);
        EXPECT_EQ (scorer->octaveShadow.since[76], scorer->sampleCount) << "two octaves up";
        EXPECT_EQ (scorer->octaveShadow.floor[64], (std::array<float, 4> { 0.01f, 0.01f, 0.01f, 0.01f }));
    }
    // 44100 + 3 * 128 = 44484, the stamp of the last baseline; the 300 ms run from here.
    const uint64_t captured = scorer->sampleCount;

    // Once 52 has ended, 64 is withdrawn on every hop until 300 ms have passed since the last baseline.
    scorer->slots[52] = {};
    int32_t withdrawn = 0;
    // 300 ms are 13230 samples or 103.36 hops. Hop 103 lies 13184 samples after the baseline and
    // is withdrawn, hop 104 lies 13312 after it and is admitted, so 110 hops run past the limit.
    for (int32_t hop = 0; hop < 110; ++hop)
    {
        ShadowHop (*scorer, 0.01f);
        withdrawn += scorer->pitchScores.admitted[64] ? 0 : 1;
        EXPECT_EQ (scorer->pitchScores.suppressed[64], ! scorer->pitchScores.admitted[64]);
    }
    EXPECT_EQ (withdrawn, static_cast<int32_t> (0.3 * 44100.0 / 128.0));
    EXPECT_EQ (scorer->octaveShadow.since[64], captured) << "a stale watch stays until the next baseline";
}

TEST (ScorerOctaveShadowTest, GrowthAboveTheFloorOrAConfidentScoreEndsTheWatch)
{
    struct Case
    {
        const char* name;
        float baseline, now, score;
        bool withdrawn;
    };
    // Growth is measured in power against 1.5 times the floor. At 1.8 times, (3.24 - 2.25) / 3.24
    // is about 31 % and ends the watch; at 1.6 times, (2.56 - 2.25) / 2.56 is about 12 % and does
    // not. The cases from silence repeat both ratios on a substitute floor: 0.02 of 0.001 is 2e-5,
    // so 3.6e-5 is 1.8 times and 3.2e-5 is 1.6 times it.
    const Case cases[] {
        { "at the floor", 0.01f, 0.01f, 0.5f, true },
        { "scoring 0.7", 0.01f, 0.01f, 0.7f, false },
        { "grown to 1.8 times", 0.01f, 0.018f, 0.5f, false },
        // Above 1.5 times the floor, but with less than 20 % of the power above it.
        { "grown to 1.6 times", 0.01f, 0.016f, 0.5f, true },
        // A floor below 0.02 of the level floor counts as that much.
        { "from silence to 3.6e-5", 0.0f, 3.6e-5f, 0.5f, false },
        { "from silence to 3.2e-5", 0.0f, 3.2e-5f, 0.5f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto scorer = std::make_unique<LearnedAdmissionScorer> (SuppressionConfig(), false);
        HoldScorerNote (*scorer, 52, 52.0f, 1, 0);
        ShadowHop (*scorer, c.baseline);
        scorer->slots[52] = {};
        ShadowHop (*scorer, c.now, c.score);
        EXPECT_EQ (! scorer->pitchScores.admitted[64], c.withdrawn);
        EXPECT_EQ (scorer->octaveShadow.since[64] != 0, c.withdrawn) << "a proven pitch ends its watch";
        // Growth must not raise the stored floor. After silence it also stays at the raw 0 rather
        // than the 2e-5 used for the comparison.
        EXPECT_EQ (scorer->octaveShadow.floor[64][0], std::min (c.baseline, c.now));
    }
}

TEST (ScorerOctaveShadowTest, OnlySlotlessPitchesAnOctaveAboveANoteInRangeAreWatched)
{
    const auto scorer = std::make_unique<LearnedAdmissionScorer> (SuppressionConfig(), true);
    // 38 lies below the range: 50 and 62 above it are not shadowed.
    HoldScorerNote (*scorer, 38, 38.0f, 1, 0);
    // 64 has a note of its own: its watch is neither read nor changed.
    HoldScorerNote (*scorer, 52, 52.0f, 2, 0);
    HoldScorerNote (*scorer, 64, 64.0f, 3, 0);
    // 7 is a marker: a fresh baseline would replace it with the sample count and an ended watch
    // with 0, so finding 7 later proves that the entry was left alone.
    scorer->octaveShadow.since[64] = 7;
    ShadowHop (*scorer, 0.01f);
    EXPECT_EQ (scorer->octaveShadow.since[50], 0u);
    EXPECT_EQ (scorer->octaveShadow.since[62], 0u);
    EXPECT_EQ (scorer->octaveShadow.since[64], 7u);
    EXPECT_TRUE (scorer->pitchScores.admitted[64]);
}

namespace
{
    // Notes 50 (key 11) and 57 (key 12) sound confidently; pitch 64 was released 100 ms ago while they sounded, after
    // 200 ms; now 64 is admitted again without a slot, measured at 64.1, without onset-like scores.
    struct PairScene
    {
        static constexpr uint64_t now = 88200;
        static constexpr uint64_t releasedAt = now - 4410;

        explicit PairScene (bool guided = true)
            : scorer (std::make_unique<LearnedAdmissionScorer> (SuppressionConfig(), guided))
        {
            auto& s = *scorer;
            s.sampleCount = now;
            Confident (50, 11, 0.95f);
            Confident (57, 12, 0.97f);
            s.pitchScores.admitted[64] = true;
            // 0.92 keeps 64 below both held notes. admittedScore gets the same value so that a
            // withdrawal can be seen clearing it.
            s.pitchScores.admission[64] = s.admittedScore[64] = 0.92f;
            s.pitchScores.second[64] = 0.1f;
            s.measuredPitch[64] = 64.1f;
            // The keys are stored as 11, 12 while ranking by score gives 12, 11, so the match
            // cannot depend on their order.
            s.releaseSnapshots[64] = { releasedAt, 64.0f, 8820, false, { 11, 12 } };
        }

        void Confident (int32_t p, uint64_t key, float score)
        {
            HoldScorerNote (*scorer, p, static_cast<float> (p), key, 0);
            scorer->pitchScores.admitted[static_cast<size_t> (p)] = true;
            scorer->pitchScores.admission[static_cast<size_t> (p)] = score;
        }

        std::unique_ptr<LearnedAdmissionScorer> scorer;
    };
}

TEST (ScorerPairOriginTest, AReleasedPitchBetweenTwoConfidentNotesDoesNotBounceBack)
{
    struct Case
    {
        const char* name;
        std::function<void (LearnedAdmissionScorer&)> change;
        bool withdrawn;
    };
    const auto ms = [] (double milliseconds) { return static_cast<uint64_t> (milliseconds * 44.1); };
    const Case cases[] {
        { "nothing explains it", [] (LearnedAdmissionScorer&) {}, true },
        { "released at the neighbour 63",
          [] (LearnedAdmissionScorer& s) {
              s.releaseSnapshots[63] = s.releaseSnapshots[64];
              // 63.6 is 0.5 semitone from the measured 64.1 and still matches, while 63.45 in the
              // next case is 0.65 away and does not.
              s.releaseSnapshots[63].releasedPitch = 63.6f;
              s.releaseSnapshots[64] = {};
          },
          true },
        { "released 0.65 semitone from the measurement", [] (LearnedAdmissionScorer& s) { s.releaseSnapshots[64].releasedPitch = 63.45f; }, false },
        { "scoring 0.99", [] (LearnedAdmissionScorer& s) { s.pitchScores.admission[64] = 0.99f; }, false },
        { "an onset stamp 30 ms ago", [&] (LearnedAdmissionScorer& s) { s.onsetStampAt[64] = PairScene::now - ms (30); }, false },
        { "an onset stamp 50 ms ago", [&] (LearnedAdmissionScorer& s) { s.onsetStampAt[64] = PairScene::now - ms (50); }, true },
        { "onset-like scores now", [] (LearnedAdmissionScorer& s) { s.pitchScores.second[64] = 0.3f; }, false },
        { "a note started 3 semitones away 10 ms before the release",
          [&] (LearnedAdmissionScorer& s) {
              s.startedAt[61] = PairScene::releasedAt - ms (10);
              s.startedPitch[61] = 61.0f;
          },
          false },
        { "a note started 3 semitones away 50 ms before the release",
          [&] (LearnedAdmissionScorer& s) {
              s.startedAt[61] = PairScene::releasedAt - ms (50);
              s.startedPitch[61] = 61.0f;
          },
          true },
        { "held for 0.5 s before its release", [] (LearnedAdmissionScorer& s) { s.releaseSnapshots[64].heldFor = 22050; }, false },
        { "released with its high-score latch", [] (LearnedAdmissionScorer& s) { s.releaseSnapshots[64].releasedHighScore = true; }, false },
        { "one of the pair no longer sounds",
          [] (LearnedAdmissionScorer& s) {
              // A third confident note replaces 57, so there are still two to examine. 64 then
              // stays because key 13 is not in the snapshot, and not for want of a pair.
              HoldScorerNote (s, 45, 45.0f, 13, 0);
              s.pitchScores.admitted[45] = true;
              s.pitchScores.admission[45] = 0.95f;
              s.slots[57] = {};
          },
          false },
        { "one of the pair scores 0.9",
          [] (LearnedAdmissionScorer& s) {
              // Here 57 still sounds, but 0.9 ranks it below 45 and 50 at 0.95, so key 12 is
              // missing from the chosen pair.
              HoldScorerNote (s, 45, 45.0f, 13, 0);
              s.pitchScores.admitted[45] = true;
              s.pitchScores.admission[45] = 0.95f;
              s.pitchScores.admission[57] = 0.9f;
          },
          false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PairScene scene;
        auto& s = *scene.scorer;
        c.change (s);
        SuppressPairOrigins (s);
        EXPECT_EQ (! s.pitchScores.admitted[64], c.withdrawn);
        EXPECT_EQ (s.pitchScores.suppressed[64], c.withdrawn);
        EXPECT_EQ (s.admittedScore[64] == 0.0f, c.withdrawn);
    }
}

TEST (ScorerPairOriginTest, PicksTheTwoMostConfidentNotesWhichAReleaseRemembers)
{
    {
        PairScene scene;
        auto& s = *scene.scorer;
        // Onset-like scores stamp a pitch whatever else happens.
        s.pitchScores.admission[70] = 0.6f;
        s.pitchScores.second[70] = 0.3f;
        const auto notes = SuppressPairOrigins (s);
        EXPECT_EQ (notes.bestKey, 12u);
        EXPECT_EQ (notes.secondKey, 11u);
        EXPECT_EQ (notes.count, 2);
        EXPECT_EQ (s.onsetStampAt[70], PairScene::now);
        EXPECT_EQ (s.onsetStampAt[64], 0u);

        // A release in this hop stores the pair.
        s.confidentNotes = notes;
        HoldScorerNote (s, 70, 70.0f, 20, 0);
        // 70 is one absent hop short of its release and is not admitted, so the single call that
        // follows releases it and takes the snapshot, with the pair read from confidentNotes.
        s.slots[70].absentHops = s.holdHops - 1;
        s.ReleaseOrRefreshSlots();
        EXPECT_EQ (s.releaseSnapshots[70].sourcePair, (std::array<uint64_t, 2> { 12, 11 }));
    }

    // A single confident note, or a young one, examines no candidate; without the capture ring nothing happens.
    for (const int32_t variant : { 0, 1, 2 })
    {
        SCOPED_TRACE (variant);
        PairScene scene (variant != 2);
        auto& s = *scene.scorer;
        if (variant == 0)
            s.pitchScores.admitted[57] = false;
        // 2000 samples are about 45 ms, too young for 57 to count as one of the pair.
        if (variant == 1)
            s.slots[57].firstSeenAt = PairScene::now - 2000;
        const auto notes = SuppressPairOrigins (s);
        EXPECT_TRUE (s.pitchScores.admitted[64]);
        // In the first two variants 50 with key 11 is the one confident note left, so the second
        // key stays 0.
        EXPECT_EQ (notes.count, variant == 2 ? 0 : 1);
        EXPECT_EQ (notes.bestKey, variant == 2 ? 0u : 11u);
        EXPECT_EQ (notes.secondKey, 0u);
    }
}
