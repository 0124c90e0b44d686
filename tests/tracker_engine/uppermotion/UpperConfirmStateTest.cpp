#include "tracker_engine/stages/uppermotion/UpperConfirmState.h"

#include "tracker_engine/stages/phasetrack/PhaseTrackSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace
{
    using uppermotion::ConfirmUpperNotes;
    using uppermotion::UpperCandidate;
    using uppermotion::UpperCandidateSet;
    using uppermotion::UpperConfirmSettings;
    using uppermotion::UpperConfirmState;

    constexpr uint64_t kTag = 0xf900000000000000ULL;

    struct InnerNote
    {
        uint64_t key;
        float pitch;
    };

    // A candidate whose every evidence value is score, with analysedHops counting hops from the first.
    UpperCandidate Candidate (int32_t lowerPitch, float score, int32_t analysedHops, float upperLevel = 1.0f)
    {
        UpperCandidate c;
        c.lowerPitch = lowerPitch;
        c.shortEvidence.fill (score);
        c.longEvidence.fill (score);
        c.upperLevel = upperLevel;
        c.unsharedShare = 1.0f;
        c.explainedShare = 1.0f;
        c.analysedHops = analysedHops;
        return c;
    }

    UpperCandidateSet Set (int32_t hop, const std::vector<InnerNote>& notes, const std::vector<UpperCandidate>& candidates)
    {
        UpperCandidateSet set;
        set.frame.header = 128 * static_cast<uint64_t> (hop);
        for (const auto& note : notes)
            set.frame.notes[set.frame.count++] = { note.key, note.pitch, static_cast<float> (440.0 * std::exp2 ((note.pitch - 69.0) / 12.0)) };
        for (const auto& c : candidates)
            set.candidates[static_cast<size_t> (set.count++)] = c;
        return set;
    }

    UpperConfirmSettings ProfileThree()
    {
        UpperConfirmSettings settings;
        phasetrack::FillPhaseTrackSettings (settings, 3);
        return settings;
    }

    std::optional<TrackerNote> NoteAt (const TrackerFrame& frame, float pitch)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].pitch == pitch)
                return frame.notes[i];
        return std::nullopt;
    }

    // Hops (from 1) in which the output holds an upper note that the inner frame lacks, and the keys it had.
    struct AddedRun
    {
        std::vector<int32_t> hops;
        std::vector<uint64_t> keys;
    };

    AddedRun RunLowNoteAlone (UpperConfirmState& state, int32_t hops, float score, int32_t analysedOffset = 0)
    {
        AddedRun run;
        const auto settings = ProfileThree();
        for (int32_t hop = 1; hop <= hops; ++hop)
        {
            const auto out = ConfirmUpperNotes (state, Set (hop, { { 7, 45.0f } }, { Candidate (45, score, hop + analysedOffset) }), settings);
            EXPECT_EQ (out.notes[0].key, 7u);
            if (out.count == 2)
            {
                run.hops.push_back (hop);
                run.keys.push_back (out.notes[1].key);
                EXPECT_EQ (out.notes[1].pitch, 57.0f);
                EXPECT_EQ (out.notes[1].frequency, 220.0f);
            }
        }
        return run;
    }
}

TEST (UpperConfirmState, PhaseTrackingSettingsByProfile)
{
    struct Case
    {
        int32_t profile;
        int32_t evidenceIndex;
        uint32_t checks;
    };
    for (const Case c : { Case { 3, 5, 8 }, Case { 4, 5, 0 }, Case { 5, 0, 8 }, Case { 6, 1, 8 }, Case { 7, 3, 8 }, Case { -1, 5, 8 } })
    {
        UpperConfirmSettings s;
        phasetrack::FillPhaseTrackSettings (s, c.profile);
        EXPECT_EQ (s.evidenceIndex, c.evidenceIndex) << c.profile;
        EXPECT_EQ (s.confirmLevel, 0.80341f);
        EXPECT_EQ (s.longWeight, 0.25f);
        EXPECT_EQ (s.unsharedWeight, 0.35f);
        EXPECT_EQ (s.confirmHops, 2);
        EXPECT_EQ (s.upperModes, 3u);
        EXPECT_EQ (s.checks, c.checks) << c.profile;
    }
}

// The low note is 0.055 s old (the lower-age check) from hop 20 at 44.1 kHz; two qualifying hops confirm in hop 21.
// The added note stays for 0.079 s (27 hops) and leaves; Reset starts the keys again.
TEST (UpperConfirmState, AddsAConfirmedUpperNoteForAtMostItsHoldTime)
{
    UpperConfirmState state (44100);
    auto run = RunLowNoteAlone (state, 80, 1.0f);
    ASSERT_FALSE (run.hops.empty());
    EXPECT_EQ (run.hops.front(), 21);
    EXPECT_EQ (run.hops.back(), 21 + 27);
    EXPECT_EQ (run.hops.size(), 28u);
    for (const auto key : run.keys)
        EXPECT_EQ (key, kTag | 1);

    state.Reset();
    run = RunLowNoteAlone (state, 30, 1.0f);
    ASSERT_FALSE (run.hops.empty());
    EXPECT_EQ (run.hops.front(), 21);
    EXPECT_EQ (run.keys.front(), kTag | 1);

    UpperConfirmState at48 (48000);
    run = RunLowNoteAlone (at48, 80, 1.0f);
    ASSERT_FALSE (run.hops.empty());
    EXPECT_EQ (run.hops.front(), 23);
    EXPECT_EQ (run.hops.back(), 23 + 29);
}

TEST (UpperConfirmState, NothingIsConfirmedBeforeSevenAnalysedHops)
{
    UpperConfirmState state (44100);
    EXPECT_TRUE (RunLowNoteAlone (state, 60, 50.0f, -60).hops.empty());
    // Seven analysed hops from hop 20 on: the first two qualifying hops are 20 and 21.
    state.Reset();
    const auto run = RunLowNoteAlone (state, 30, 1.0f, -13);
    ASSERT_FALSE (run.hops.empty());
    EXPECT_EQ (run.hops.front(), 21);
}

TEST (UpperConfirmState, WeakEvidenceAndADoubledLowNoteConfirmNothing)
{
    UpperConfirmState state (44100);
    EXPECT_TRUE (RunLowNoteAlone (state, 60, 0.8f).hops.empty());

    const auto settings = ProfileThree();
    for (int32_t hop = 1; hop <= 60; ++hop)
    {
        const auto out = ConfirmUpperNotes (state, Set (hop, { { 7, 45.0f }, { 8, 44.7f } }, { Candidate (45, 5.0f, hop) }), settings);
        EXPECT_EQ (out.count, 2);
        EXPECT_EQ (out.notes[0].key, 7u);
        EXPECT_EQ (out.notes[1].key, 8u);
    }
}

// With the upper note already in the inner frame (from hop 30) it is re-keyed, but only once it is 0.048 s old.
TEST (UpperConfirmState, RekeysAnInnerUpperNoteOnlyOnceItIsOldEnough)
{
    UpperConfirmState state (44100);
    auto settings = ProfileThree();
    settings.upperModes = UpperConfirmSettings::rekeyPresent;
    int32_t firstRekeyed = 0;
    for (int32_t hop = 1; hop <= 70; ++hop)
    {
        std::vector<InnerNote> notes { { 7, 45.0f } };
        if (hop >= 30)
            notes.push_back ({ 8, 57.1f });
        const auto out = ConfirmUpperNotes (state, Set (hop, notes, { Candidate (45, 1.0f, hop) }), settings);
        ASSERT_EQ (out.count, static_cast<int32_t> (notes.size()));
        if (hop < 30)
            continue;
        if (out.notes[1].key != 8u && firstRekeyed == 0)
            firstRekeyed = hop;
        if (firstRekeyed != 0)
        {
            EXPECT_EQ (out.notes[1].key, kTag | 1) << hop;
        }
    }
    // 0.048 s = 2116 samples: the note is old enough from hop 47; two qualifying hops confirm in hop 48.
    EXPECT_EQ (firstRekeyed, 48);
}

TEST (UpperConfirmState, OnlyTheLargerScoreConfirmsInAHopAndTiesKeepTheEarlier)
{
    struct Case
    {
        float first;
        float second;
        float winner;
    };
    for (const Case c : { Case { 1.0f, 1.2f, 62.0f }, Case { 1.0f, 1.0f, 57.0f }, Case { 1.2f, 1.0f, 57.0f } })
    {
        UpperConfirmState state (44100);
        const auto settings = ProfileThree();
        for (int32_t hop = 1; hop <= 22; ++hop)
        {
            const auto out = ConfirmUpperNotes (state, Set (hop, { { 7, 45.0f }, { 9, 50.0f } },
                                                            { Candidate (45, c.first, hop), Candidate (50, c.second, hop) }),
                                                settings);
            if (hop < 21)
            {
                EXPECT_EQ (out.count, 2);
            }
            if (hop == 21)
            {
                ASSERT_EQ (out.count, 3) << c.first << " " << c.second;
                EXPECT_EQ (out.notes[2].pitch, c.winner);
                EXPECT_EQ (out.notes[2].key, kTag | 1);
            }
            if (hop == 22)
            {
                // The loser kept its completed streak and confirms in the next hop.
                ASSERT_EQ (out.count, 4);
                const float other = c.winner == 57.0f ? 62.0f : 57.0f;
                ASSERT_TRUE (NoteAt (out, other).has_value());
                EXPECT_EQ (NoteAt (out, other)->key, kTag | 2);
            }
        }
    }
}

// An inner note that arrives at the pitch of an added note takes over its key, and nothing is added beside it.
TEST (UpperConfirmState, AnInnerNoteTakesOverTheAddedKey)
{
    UpperConfirmState state (44100);
    const auto settings = ProfileThree();
    for (int32_t hop = 1; hop <= 40; ++hop)
    {
        std::vector<InnerNote> notes { { 7, 45.0f } };
        if (hop >= 25)
            notes.push_back ({ 99, 56.8f });
        const auto out = ConfirmUpperNotes (state, Set (hop, notes, { Candidate (45, 1.0f, hop) }), settings);
        if (hop >= 21 && hop < 25)
        {
            ASSERT_EQ (out.count, 2);
            EXPECT_EQ (out.notes[1].key, kTag | 1);
        }
        if (hop >= 25)
        {
            ASSERT_EQ (out.count, 2) << hop;
            EXPECT_EQ (out.notes[1].key, kTag | 1) << hop;
            EXPECT_EQ (out.notes[1].pitch, 56.8f);
        }
    }
}

// A re-pluck of the low note renews its octave's partials as much as its own: an upper note is added only when its
// partials are at least 1.9 times newer.
TEST (UpperConfirmState, AnUpperNoteIsAddedOnlyWhenItsPartialsAreNewerThanTheLowNotes)
{
    for (const auto& [upperNovelty, adds] : { std::pair { 14.0f, false }, std::pair { 18.0f, false },
                                              std::pair { 19.5f, true }, std::pair { 40.0f, true } })
    {
        UpperConfirmState state (44100);
        const auto settings = ProfileThree();
        bool added = false;
        for (int32_t hop = 1; hop <= 40; ++hop)
        {
            auto candidate = Candidate (45, 1.0f, hop);
            candidate.lowerNovelty = 10.0f;
            candidate.upperNovelty = upperNovelty;
            added = added || ConfirmUpperNotes (state, Set (hop, { { 7, 45.0f } }, { candidate }), settings).count == 2;
        }
        EXPECT_EQ (added, adds) << upperNovelty;
    }
}

// The added note leaves early when its level falls below 0.32 of the confirmed level after 0.017 s.
TEST (UpperConfirmState, AnAddedNoteLeavesWhenItsLevelFalls)
{
    UpperConfirmState state (44100);
    const auto settings = ProfileThree();
    std::vector<int32_t> added;
    for (int32_t hop = 1; hop <= 40; ++hop)
    {
        const float level = hop <= 21 ? 1.0f : 0.3f;
        const auto out = ConfirmUpperNotes (state, Set (hop, { { 7, 45.0f } }, { Candidate (45, 1.0f, hop, level) }), settings);
        if (out.count == 2)
            added.push_back (hop);
    }
    // 0.017 s = 749 samples: hops 22 to 26 are within it.
    EXPECT_EQ (added, (std::vector<int32_t> { 21, 22, 23, 24, 25, 26 }));
}

// With the two-step check the completed streak (hop 21) is decided exactly two hops later, and an added note then
// needs its level to have risen above 1.09 times the level of six to eight hops before the first step.
TEST (UpperConfirmState, TheTwoStepCheckDecidesTwoHopsLater)
{
    for (const bool rising : { false, true })
    {
        UpperConfirmState state (44100);
        auto settings = ProfileThree();
        settings.checks |= UpperConfirmSettings::twoStep;
        std::vector<int32_t> added;
        for (int32_t hop = 1; hop <= 40; ++hop)
        {
            const float level = rising && hop >= 20 ? 2.0f : 1.0f;
            const auto out = ConfirmUpperNotes (state, Set (hop, { { 7, 45.0f } }, { Candidate (45, 1.0f, hop, level) }), settings);
            if (out.count == 2)
                added.push_back (hop);
        }
        ASSERT_EQ (added.empty(), ! rising);
        if (rising)
        {
            EXPECT_EQ (added.front(), 23);
        }
    }
}
