/*
 * Tests how a note that comes back under a new inner key shortly after a re-strike takes over the
 * key the identity map gave to the re-strike. A merger sees the inner frame and the mapped frame
 * of every hop, lists candidates, has their onsets filled in by the caller and then writes the
 * outgoing keys. MergeRun plays these hops in that order and keeps the merger and its clock
 * between them, so each test first makes a re-strike and then varies what follows.
 */
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/identity/IdentityMerger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using identity::IdentityMerger;
using identity::MergeCandidates;
using identity::MergeLimits;
using identity::OnsetMeasure;

namespace
{
    constexpr uint64_t kOld = 5;
    constexpr uint64_t kHigh = 6;
    constexpr uint64_t kNew = 9;
    // Bit 60 keeps the map's key clear of the small inner keys, so a test can tell which of the
    // two left.
    constexpr uint64_t kFresh = (uint64_t (1) << 60) + 1;
    // Any onset passes these limits, which leaves the decision to the candidate search alone.
    constexpr MergeLimits kBypass { 0.0f, 1.0e30f };
    // An onset joins with a strength of 4 or more and a later attack below 0.8.
    constexpr MergeLimits kOnsetTest { 4.0f, 0.8f };

    using Notes = std::vector<std::pair<uint64_t, float>>;

    // Hops through a merger at 44.1 kHz, each with the inner notes and the keys the identity map gave them.
    struct MergeRun
    {
        IdentityMerger merger { 44100 };
        uint64_t time = 0;
        int32_t found = 0;
        MergeCandidates list {};

        // The keys that leave; every candidate found is given onset.
        std::vector<uint64_t> Hop (const Notes& notes, const std::vector<uint64_t>& mappedKeys, MergeLimits limits,
                                   OnsetMeasure onset = {}, uint64_t hops = 1)
        {
            // More than one hop here makes a gap in the frame times.
            time += hops * live::kHopLength;
            const auto inner = octave_test::Frame (time, notes);
            // The mapped frame is the inner one with other keys in the same order, so both
            // describe the same notes.
            auto mapped = inner;
            for (size_t i = 0; i < mappedKeys.size(); ++i)
                mapped.notes[i].key = mappedKeys[i];
            list = {};
            found = merger.FindCandidates (inner, mapped, list);
            // The onset has to be set between the two calls: the search finds the notes worth
            // measuring, and Apply judges them by these values.
            for (int32_t i = 0; i < found; ++i)
                list[static_cast<size_t> (i)].onset = onset;
            TrackerFrame out;
            merger.Apply (inner, mapped, list, found, limits, out);
            EXPECT_EQ (out.header, time);
            EXPECT_EQ (out.count, inner.count);
            std::vector<uint64_t> keys;
            for (int32_t i = 0; i < out.count; ++i)
                keys.push_back (out.notes[i].key);
            return keys;
        }

        // E2 held under E3, re-struck by the map at the third hop.
        void ReStrike()
        {
            // Two hops with unchanged keys come first, so the merger knows the pair before the map
            // replaces kOld at hop 3, while the inner key stays the same.
            for (int i = 0; i < 2; ++i)
                Hop ({ { kOld, 40.0f }, { kHigh, 52.0f } }, { kOld, kHigh }, kOnsetTest);
            EXPECT_EQ (Hop ({ { kOld, 40.0f }, { kHigh, 52.0f } }, { kFresh, kHigh }, kOnsetTest),
                       (std::vector<uint64_t> { kFresh, kHigh }));
        }
    };
}

TEST (IdentityMerger, ANewInnerNote22To55MillisecondsAfterAReStrikeMayJoinIt)
{
    // 22 ms are 970.2 samples and 55 ms 2425.5: 8 to 18 hops.
    for (const uint64_t hops : { 7u, 8u, 18u, 19u })
    {
        MergeRun run;
        run.ReStrike();
        // hops - 1 hops pass here, and the new note arrives in the next one. With 128 samples
        // each, 7 hops are 896 samples and too early, 8 are 1024, 18 are 2304, and 19 are 2432 and
        // too late.
        for (uint64_t k = 1; k < hops; ++k)
            run.Hop ({ { kOld, 40.0f }, { kHigh, 52.0f } }, { kFresh, kHigh }, kOnsetTest);
        const bool joins = hops == 8 || hops == 18;
        const auto keys = run.Hop ({ { kHigh, 52.0f }, { kNew, 40.3f } }, { kHigh, kNew }, kBypass);
        ASSERT_EQ (run.found, joins ? 1 : 0) << hops << " hops";
        EXPECT_EQ (keys, (std::vector<uint64_t> { kHigh, joins ? kFresh : kNew })) << hops << " hops";
        if (joins)
        {
            // The index is the note's place in the frame, and the pitch 40.3 counts as semitone
            // 40, the one that was re-struck.
            EXPECT_EQ (run.list[0].index, 1);
            EXPECT_EQ (run.list[0].note, 40);
            EXPECT_EQ (run.list[0].restrikeTime, 3 * live::kHopLength);
            EXPECT_EQ (run.list[0].outerKey, kFresh);
        }
        // A join lasts while the inner key does and the map leaves it alone.
        EXPECT_EQ (run.Hop ({ { kHigh, 52.0f }, { kNew, 39.8f } }, { kHigh, kNew }, kOnsetTest),
                   (std::vector<uint64_t> { kHigh, joins ? kFresh : kNew }));
        EXPECT_EQ (run.found, 0);
    }
}

TEST (IdentityMerger, JoinsWhenTheOnsetShowsOneClearAttack)
{
    struct Case
    {
        OnsetMeasure onset;
        bool joins;
    };
    // The first case lies on the strength limit and just under the other one. The second misses
    // the strength by 0.01, and the third reaches 0.8, which no strength makes up for.
    for (const auto& c : { Case { { 4.0f, 0.79f }, true }, Case { { 3.99f, 0.0f }, false },
                           Case { { 40.0f, 0.8f }, false } })
    {
        MergeRun run;
        run.ReStrike();
        // Nine hops put the new note 1280 samples, about 29 ms, after the re-strike, well inside
        // the window.
        for (int k = 0; k < 9; ++k)
            run.Hop ({ { kOld, 40.0f }, { kHigh, 52.0f } }, { kFresh, kHigh }, kOnsetTest);
        const auto keys = run.Hop ({ { kHigh, 52.0f }, { kNew, 40.0f } }, { kHigh, kNew }, kOnsetTest, c.onset);
        EXPECT_EQ (run.found, 1);
        EXPECT_EQ (keys[1], c.joins ? kFresh : kNew) << c.onset.strength << " / " << c.onset.laterAttack;
    }
}

TEST (IdentityMerger, NoCandidatesWithoutAClearSingleReStruckNote)
{
    struct Case
    {
        const char* name;
        Notes notes;
        std::vector<uint64_t> mapped;
        uint64_t hops;
    };
    // Each case breaks one condition. The gap case arrives after 11 hops, still within 8 to 18, so
    // the gap itself is what stops it. In the third, 40.0 and 39.6 round to the same semitone,
    // which leaves no single note to join.
    const std::vector<Case> cases {
        { "a gap in frame times", { { kHigh, 52.0f }, { kNew, 40.0f } }, { kHigh, kNew }, 2 },
        { "the re-struck key still sounds, elsewhere", { { kOld, 45.0f }, { kHigh, 52.0f }, { kNew, 40.0f } },
          { kFresh, kHigh, kNew }, 1 },
        { "two notes on the semitone", { { kHigh, 52.0f }, { kNew, 40.0f }, { 10, 39.6f } }, { kHigh, kNew, 10 }, 1 },
        { "the map gave the new note a key", { { kHigh, 52.0f }, { kNew, 40.0f } }, { kHigh, kFresh }, 1 },
        { "another semitone", { { kHigh, 52.0f }, { kNew, 41.0f } }, { kHigh, kNew }, 1 },
    };
    for (const auto& c : cases)
    {
        MergeRun run;
        run.ReStrike();
        for (int k = 0; k < 9; ++k)
            run.Hop ({ { kOld, 40.0f }, { kHigh, 52.0f } }, { kFresh, kHigh }, kOnsetTest);
        // The open limits ensure that a missing candidate comes from the search and not from the
        // onset.
        run.Hop (c.notes, c.mapped, kBypass, {}, c.hops);
        EXPECT_EQ (run.found, 0) << c.name;
    }

    // A note that was never re-struck has nothing to join.
    MergeRun plain;
    // The map returns the inner keys unchanged throughout, so there is no outer key to hand on,
    // though the note changes just as in the other tests.
    for (int k = 0; k < 10; ++k)
        plain.Hop ({ { kOld, 40.0f }, { kHigh, 52.0f } }, { kOld, kHigh }, kBypass);
    plain.Hop ({ { kHigh, 52.0f }, { kNew, 40.0f } }, { kHigh, kNew }, kBypass);
    EXPECT_EQ (plain.found, 0);
}

TEST (IdentityMerger, ResetForgetsTheReStrike)
{
    MergeRun run;
    run.ReStrike();
    for (int k = 0; k < 9; ++k)
        run.Hop ({ { kOld, 40.0f }, { kHigh, 52.0f } }, { kFresh, kHigh }, kOnsetTest);
    run.merger.Reset();
    // The clock restarts with the merger, as the frames of a new stream would.
    run.time = 0;
    run.Hop ({ { kHigh, 52.0f }, { kNew, 40.0f } }, { kHigh, kNew }, kBypass);
    EXPECT_EQ (run.found, 0);
}
