/*
 * Feeds RestrikeIdentityMap hand-made frames and octave scores, one hop at a time, and checks
 * under which key the low note leaves. MapRun owns the map and the hop counter that gives each
 * frame its time, so calls must follow in the order of the music. Together the tests trace the
 * life of a fresh key: two accepted scores issue it, low scores and elapsed time permit the next
 * one, and a pitch change, a new inner key or Reset cuts in on that.
 */
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/octave/RestrikeIdentityMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using octave::OctaveCandidateList;
using octave::RestrikeIdentityMap;

namespace
{
    constexpr int32_t kRate = 44100;
    // Fresh keys count up from the flag, so a second re-strike is expected as kFirstFreshKey + 1;
    // a map that issued one key too many or too few fails the comparison.
    constexpr uint64_t kFirstFreshKey = RestrikeIdentityMap::kKeyFlag + 1;
    constexpr uint64_t kLow = 5;
    constexpr uint64_t kHigh = 6;

    // The candidate names notes 40 and 52 whatever pitch the frame holds. The key ties the score
    // to a note, which lets the hops at pitch 41 below reuse it.
    OctaveCandidateList Decided (uint64_t key, float score)
    {
        OctaveCandidateList list;
        list.count = 1;
        list.candidates[0] = { key, 40, 52, score };
        return list;
    }

    // Plays frames of hop-spaced times through a map and keeps the keys it gives.
    struct MapRun
    {
        RestrikeIdentityMap map { kRate };
        uint64_t hop = 0;

        TrackerFrame Next (const std::vector<std::pair<uint64_t, float>>& notes, const OctaveCandidateList& decided)
        {
            TrackerFrame out;
            map.Apply (octave_test::Frame (++hop * live::kHopLength, notes), decided, out);
            return out;
        }

        // E2 of key kLow under E3, with the decided score of E2; returns the key E2 leaves with.
        uint64_t Low (float score, float pitch = 40.0f)
        {
            const auto out = Next ({ { kLow, pitch }, { kHigh, 52.0f } }, Decided (kLow, score));
            // Checked in every hop: a re-strike of E2 must leave the key of E3 alone.
            EXPECT_EQ (out.notes[1].key, kHigh) << "hop " << hop;
            return out.notes[0].key;
        }
    };
}

TEST (RestrikeIdentityMap, TwoAcceptedHopsOfThreeReStrikeAHeldNote)
{
    MapRun run;
    EXPECT_EQ (run.Low (12.0f), kLow);
    EXPECT_EQ (run.Low (3.0f), kLow);
    // The last three scores are 12, 3 and 12; the rejected one in the middle does not spoil the
    // pair.
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (0.0f), kFirstFreshKey);
    const auto out = run.Next ({ { kLow, 40.0f }, { kHigh, 52.0f } }, {});
    EXPECT_EQ (out.notes[0].key, kFirstFreshKey) << "the note keeps its fresh key without candidates";
    EXPECT_EQ (out.header, run.hop * live::kHopLength);
    EXPECT_EQ (out.notes[0].pitch, 40.0f);
}

TEST (RestrikeIdentityMap, ANoteNewThisHopIsNotReStruck)
{
    MapRun run;
    // The first hop of a key counts towards its history but cannot re-strike it.
    EXPECT_EQ (run.Low (12.0f), kLow);
    // Both accepted hops count, the first included, so the key changes at the second hop already.
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey);
}

TEST (RestrikeIdentityMap, ASecondReStrikeWaitsForThreeLowHopsAnd70Milliseconds)
{
    MapRun run;
    run.Low (12.0f);
    ASSERT_EQ (run.Low (12.0f), kFirstFreshKey);
    const uint64_t restrikeHop = run.hop;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (run.Low (12.0f), kFirstFreshKey) << "accepted again right after the re-strike";
    // After these lows the next accepted score comes ten hops after the re-strike, 1280 samples or
    // 29 ms.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (run.Low (0.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey) << "three low hops, but within 70 ms";
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey);
    // 70 ms are 3087 samples: the 25th hop after the re-strike is the first later than that.
    while (run.hop < restrikeHop + 24)
        EXPECT_EQ (run.Low (0.0f), kFirstFreshKey);
    // The 24th hop lies 3072 samples after the re-strike, so the long run of lows ends just too
    // early to arm the note. At the 25th, 3200 samples, a score of 9 is neither accepted nor low
    // and breaks the run.
    EXPECT_EQ (run.Low (9.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey) << "a rejected score is not a low one";
    EXPECT_EQ (run.Low (0.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (0.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey) << "two low hops are not three";
    EXPECT_EQ (run.Low (0.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (0.0f), kFirstFreshKey);
    // 3.99 still counts as low and completes three in a row, now past the 70 ms.
    EXPECT_EQ (run.Low (3.99f), kFirstFreshKey);
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (10.0f), kFirstFreshKey + 1) << "armed again; 10 is accepted";
}

TEST (RestrikeIdentityMap, APitchChangeRestartsTheHistoryAndArmsTheNote)
{
    MapRun run;
    run.Low (12.0f);
    ASSERT_EQ (run.Low (12.0f), kFirstFreshKey);
    EXPECT_EQ (run.Low (12.0f, 41.0f), kFirstFreshKey) << "no re-strike in the hop of the change";
    // 41.2 rounds to 41 like the hop before, so these two hops supply both accepted scores.
    EXPECT_EQ (run.Low (12.0f, 41.2f), kFirstFreshKey + 1) << "armed by the change, without waiting";
    EXPECT_EQ (run.Low (12.0f, 40.6f), kFirstFreshKey + 1);
}

TEST (RestrikeIdentityMap, ANewInnerKeyJustAfterAReStrikeTakesItsKey)
{
    constexpr uint64_t kNewLow = 9;
    // 5 hops are 14.5 ms, 9 hops 26.1 ms: inside and outside the 22 ms in which the new key is the same pluck.
    for (const int32_t hopsLater : { 5, 9 })
    {
        MapRun run;
        run.Low (12.0f);
        ASSERT_EQ (run.Low (12.0f), kFirstFreshKey);
        // Stops one hop short because the Next below is itself the hop hopsLater after the
        // re-strike: four lows for 5, eight for 9.
        for (int32_t i = 1; i < hopsLater; ++i)
            run.Low (0.0f);
        const uint64_t expected = hopsLater == 5 ? kFirstFreshKey : kNewLow;
        const auto out = run.Next ({ { kHigh, 52.0f }, { kNewLow, 40.2f } }, Decided (kNewLow, 12.0f));
        EXPECT_EQ (out.notes[0].key, kHigh);
        EXPECT_EQ (out.notes[1].key, expected) << hopsLater << " hops after the re-strike";
        // Accepted again: an inherited key is not re-struck at once, a key of its own is.
        const auto later = run.Next ({ { kHigh, 52.0f }, { kNewLow, 40.0f } }, Decided (kNewLow, 12.0f));
        EXPECT_EQ (later.notes[1].key, hopsLater == 5 ? kFirstFreshKey : kFirstFreshKey + 1) << hopsLater;
    }
}

TEST (RestrikeIdentityMap, NoInheritanceWhileTheOldKeyLastsOrTwoNotesShareTheSemitone)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint64_t, float>> notes;
    };
    // 40.0 and 40.4 round to the same semitone, so the second case offers two heirs and neither
    // gets the key.
    const std::vector<Case> cases {
        { "old key still present", { { kLow, 40.0f }, { kHigh, 52.0f }, { 9, 40.0f } } },
        { "two new notes on the semitone", { { kHigh, 52.0f }, { 9, 40.0f }, { 10, 40.4f } } },
    };
    for (const auto& c : cases)
    {
        MapRun run;
        run.Low (12.0f);
        ASSERT_EQ (run.Low (12.0f), kFirstFreshKey);
        const auto out = run.Next (c.notes, {});
        for (int32_t i = 0; i < out.count; ++i)
        {
            const uint64_t key = c.notes[static_cast<size_t> (i)].first;
            EXPECT_EQ (out.notes[i].key, key == kLow ? kFirstFreshKey : key) << c.name;
        }
    }
}

TEST (RestrikeIdentityMap, ResetStartsTheFreshKeysAgain)
{
    MapRun run;
    run.Low (12.0f);
    ASSERT_EQ (run.Low (12.0f), kFirstFreshKey);
    run.map.Reset();
    // Frame times start over together with the map, so the replay matches the first two hops
    // exactly.
    run.hop = 0;
    EXPECT_EQ (run.Low (12.0f), kLow);
    EXPECT_EQ (run.Low (12.0f), kFirstFreshKey);
}
