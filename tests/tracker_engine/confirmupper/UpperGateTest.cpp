/*
 * Drives the gate between proposed upper notes and the output with hand-made frames. A tagged note
 * in the proposal becomes a candidate, waits as many hops as its profile sets, and is then
 * confirmed or rejected, unless it breaks or vanishes first. Candidates live in the gate state
 * from one call to the next, so the tests call the gate once per hop in rising order, while the
 * report describes the latest call alone.
 */
#include "tracker_engine/stages/confirmupper/UpperGate.h"

#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/confirmupper/UpperGateAnalyser.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
    using confirmupper::GateReport;
    using confirmupper::GateSettingsForProfile;
    using confirmupper::GateUpperNotes;
    using confirmupper::UpperGateAnalyser;
    using confirmupper::UpperGateSettings;
    using confirmupper::UpperGateState;

    // The tag that makes a proposed note eligible as a candidate; a note tagged 0xea is ignored
    // further down.
    constexpr uint64_t kProposedTag = 0xf900000000000000ULL;

    struct Note
    {
        uint64_t key;
        float pitch;
    };

    // Builds the frame of one hop. The header is the sample position 128 * hop, so hop 10 is
    // stamped 1280, and the notes fill the slots in list order. The list must fit the frame's
    // slots; the tests pass two notes at most.
    TrackerFrame Frame (int32_t hop, const std::vector<Note>& notes)
    {
        TrackerFrame frame;
        frame.header = 128 * static_cast<uint64_t> (hop);
        for (const auto& n : notes)
        {
            frame.notes[frame.count] = { n.key, n.pitch, static_cast<float> (live::NoteFrequency (n.pitch)) };
            ++frame.count;
        }
        return frame;
    }

    std::vector<int32_t> Kinds (const GateReport& report)
    {
        std::vector<int32_t> kinds;
        for (int32_t i = 0; i < report.count; ++i)
            kinds.push_back (report.events[static_cast<size_t> (i)].kind);
        return kinds;
    }

    // The gate's analyser, fed nothing: the scoreless profiles never ask it.
    UpperGateAnalyser& IdleAnalyser()
    {
        // Built on the first call and then shared. The const binds the pointer, so the gate can
        // still take the analyser by mutable reference.
        static const auto analyser = std::make_unique<UpperGateAnalyser> (44100);
        return *analyser;
    }
}

TEST (UpperGate, SettingsByProfileAndRate)
{
    struct Case
    {
        int32_t profile;
        int32_t hops;
        float at44;
        float at48;
    };
    // Profiles 1 and -4 are expected to get the same values as profile 3. Thresholds are compared
    // exactly, so a value rounded differently in its last bit fails.
    for (const Case c : { Case { 2, 0, 0.0f, 0.0f }, Case { 3, 2, 0.543530643f, 0.625599861f }, Case { 4, 2, 0.0f, 0.0f },
                          Case { 5, 1, 0.703933895f, 0.711355805f }, Case { 6, 4, 0.497031778f, 0.450438499f },
                          Case { 7, 2, 0.766456962f, 0.750585437f }, Case { 8, 2, 2.0f, 2.0f },
                          Case { 1, 2, 0.543530643f, 0.625599861f }, Case { -4, 2, 0.543530643f, 0.625599861f } })
    {
        const auto low = GateSettingsForProfile (c.profile, 44100);
        const auto high = GateSettingsForProfile (c.profile, 48000);
        EXPECT_EQ (low.hops, c.hops) << c.profile;
        EXPECT_EQ (high.hops, c.hops) << c.profile;
        EXPECT_EQ (low.threshold, c.at44) << c.profile;
        EXPECT_EQ (high.threshold, c.at48) << c.profile;
    }
}

// Profile 4 confirms without scoring exactly two hops (256 samples) after a candidate first appears; profile 8
// rejects it then and the output stays the inner frame.
TEST (UpperGate, ScorelessProfilesJudgeAfterTheirWait)
{
    for (const int32_t profile : { 4, 8 })
    {
        UpperGateState state;
        GateReport report;
        const auto settings = GateSettingsForProfile (profile, 44100);
        for (int32_t hop = 1; hop <= 20; ++hop)
        {
            const auto inner = Frame (hop, { { 7, 45.0f } });
            // The candidate appears at hop 10 (stamp 1280) and is due at hop 12 (stamp 1536);
            // until then the output is the bare inner frame.
            const auto proposed = hop >= 10 ? Frame (hop, { { 7, 45.0f }, { kProposedTag | 1, 57.0f } }) : inner;
            const auto out = GateUpperNotes (state, inner, proposed, settings, IdleAnalyser(), &report);
            EXPECT_EQ (out.notes[0].key, 7u);
            const bool shown = profile == 4 && hop >= 12;
            ASSERT_EQ (out.count, shown ? 2 : 1) << profile << " " << hop;
            if (shown)
            {
                EXPECT_EQ (out.notes[1].key, kProposedTag | 1);
                EXPECT_EQ (out.notes[1].pitch, 57.0f);
            }
            // The report is rewritten by each call: hop 10 holds the appearance, hop 12 the
            // verdict, and the other hops must leave it empty.
            if (hop == 10)
            {
                EXPECT_EQ (Kinds (report), std::vector<int32_t> { GateReport::appeared });
            }
            else if (hop == 12)
            {
                ASSERT_EQ (report.count, 1);
                const auto& event = report.events[0];
                EXPECT_EQ (event.kind, profile == 4 ? GateReport::confirmed : GateReport::rejected);
                EXPECT_EQ (event.note, 57);
                EXPECT_EQ (event.firstStamp, 1280u);
                EXPECT_EQ (event.key, kProposedTag | 1);
                EXPECT_EQ (event.linked, 0);
                // The score is fixed by the outcome here: 1 for a confirmation, 0 for a rejection.
                EXPECT_EQ (event.score, profile == 4 ? 1.0f : 0.0f);
            }
            else
            {
                EXPECT_EQ (report.count, 0) << hop;
            }
        }
    }
}

// An added octave is let through once over a ringing low note: proposed again under a new key while the low note (or
// its re-pluck, under a key of its own) rings, it is rejected unscored; once the low note has stopped, a new proposal
// over a new one is judged again.
TEST (UpperGate, AnAddedNoteIsLetThroughOnceWhileTheNoteAnOctaveBelowSounds)
{
    UpperGateState state;
    GateReport report;
    const auto settings = GateSettingsForProfile (4, 44100);
    std::vector<int32_t> shownFrom;
    uint64_t shownKey = 0;
    for (int32_t hop = 1; hop <= 60; ++hop)
    {
        // Key 8 replaces key 7 at hop 20 without a gap, which counts as a re-pluck of a low note
        // still ringing. The empty frame at hop 40 is the stop that makes key 9 a new one.
        const uint64_t lowKey = hop < 20 ? 7 : hop < 40 ? 8 : 9;
        const auto inner = hop == 40 ? Frame (hop, {}) : Frame (hop, { { lowKey, 45.0f } });
        // Each proposal lasts five hops, under a key of its own.
        const bool proposing = hop % 10 < 5 && hop != 40;
        // Proposals run in hops 1-4, 10-14, 20-24, 30-34, 41-44 and 50-54 under keys numbered 1 to
        // 6, so a repeat cannot be recognised by its key.
        const uint64_t key = kProposedTag | static_cast<uint64_t> (hop / 10 + 1);
        const auto proposed = proposing ? Frame (hop, { { lowKey, 45.0f }, { key, 57.0f } }) : inner;
        const auto out = GateUpperNotes (state, inner, proposed, settings, IdleAnalyser(), &report);
        if (out.count == 2 && out.notes[1].key != shownKey)
        {
            shownKey = out.notes[1].key;
            shownFrom.push_back (hop);
        }
    }
    // The proposals of hops 1 and 41 are shown after their wait of two hops. If each proposal were
    // judged afresh, 12, 22, 32 and 52 would be listed too.
    EXPECT_EQ (shownFrom, (std::vector<int32_t> { 3, 43 }));
}

// A confirmed candidate standing on an inner note gives that note its key for as long as the inner note lasts, even
// once it is no longer proposed.
TEST (UpperGate, AConfirmedKeyStaysOnItsInnerNote)
{
    UpperGateState state;
    GateReport report;
    const auto settings = GateSettingsForProfile (4, 44100);
    for (int32_t hop = 1; hop <= 30; ++hop)
    {
        const auto inner = Frame (hop, { { 7, 45.0f }, { 8, 57.0f } });
        // In hops 10 to 15 the proposal puts its own key in place of key 8 at pitch 57, so the
        // candidate stands on an inner note and the count stays 2.
        const auto proposed = hop >= 10 && hop < 16 ? Frame (hop, { { 7, 45.0f }, { kProposedTag | 1, 57.0f } }) : inner;
        const auto out = GateUpperNotes (state, inner, proposed, settings, IdleAnalyser(), &report);
        ASSERT_EQ (out.count, 2);
        // The key changes at hop 12, when the wait is over, and holds to hop 30 although the
        // proposal ended after hop 15.
        EXPECT_EQ (out.notes[1].key, hop >= 12 ? kProposedTag | 1 : 8u) << hop;
        if (hop == 10)
        {
            EXPECT_EQ (report.events[0].linked, 1);
        }
    }
}

// A candidate whose inner note changes key while it waits is broken for good: never judged, never shown.
TEST (UpperGate, ACandidateWhoseInnerNoteChangesStaysBroken)
{
    UpperGateState state;
    GateReport report;
    const auto settings = GateSettingsForProfile (4, 44100);
    std::vector<int32_t> kinds;
    for (int32_t hop = 1; hop <= 20; ++hop)
    {
        // The change falls in hop 11, between the appearance at hop 10 and the verdict due at hop
        // 12.
        const uint64_t innerKey = hop <= 10 ? 8u : 9u;
        const auto inner = Frame (hop, { { 7, 45.0f }, { innerKey, 57.0f } });
        const auto proposed = hop >= 10 ? Frame (hop, { { 7, 45.0f }, { kProposedTag | 1, 57.0f } }) : inner;
        const auto out = GateUpperNotes (state, inner, proposed, settings, IdleAnalyser(), &report);
        EXPECT_EQ (out.notes[1].key, innerKey) << hop;
        const auto hopKinds = Kinds (report);
        kinds.insert (kinds.end(), hopKinds.begin(), hopKinds.end());
    }
    EXPECT_EQ (kinds, (std::vector<int32_t> { GateReport::appeared, GateReport::broken }));
    // The same key is proposed up to hop 20, yet the candidate stays broken and no second
    // appearance is reported.
    EXPECT_EQ (state.candidates[1].status, UpperGateState::broken);
}

TEST (UpperGate, UntaggedNotesNeverEnterAndVanishedCandidatesAreReported)
{
    UpperGateState state;
    GateReport report;
    const auto settings = GateSettingsForProfile (3, 44100);
    const auto inner = Frame (5, { { 7, 45.0f } });
    auto out = GateUpperNotes (state, inner, Frame (5, { { 7, 45.0f }, { 0xea00000000000001ULL, 57.0f } }), settings,
                               IdleAnalyser(), &report);
    EXPECT_EQ (out.count, 1);
    EXPECT_EQ (report.count, 0);
    // Key 0 marks a free slot: neither the inner note nor the 0xea note has taken one.
    for (const auto& candidate : state.candidates)
        EXPECT_EQ (candidate.key, 0u);

    // Profile 3 would judge this candidate at hop 8; it is gone at hop 7, so no score is needed
    // from the idle analyser.
    GateUpperNotes (state, Frame (6, { { 7, 45.0f } }), Frame (6, { { 7, 45.0f }, { kProposedTag | 3, 57.0f } }), settings,
                    IdleAnalyser(), &report);
    out = GateUpperNotes (state, Frame (7, { { 7, 45.0f } }), Frame (7, { { 7, 45.0f } }), settings, IdleAnalyser(), &report);
    EXPECT_EQ (out.count, 1);
    ASSERT_EQ (report.count, 1);
    EXPECT_EQ (report.events[0].kind, GateReport::vanished);
    EXPECT_EQ (report.events[0].key, kProposedTag | 3);
    // The stamp is that of the first appearance, 6 * 128 = 768, not that of hop 7 where the
    // candidate is missed.
    EXPECT_EQ (report.events[0].firstStamp, 768u);
}

// Profile 5 at 48 kHz judges one hop after the candidate appears, by the analyser's score against 0.711355805: an
// upper note that entered a few hops before the candidate (as the confirmation proposes it) passes, one that has
// sounded all along does not.
TEST (UpperGate, ProfileFiveWaitsOneHopAndJudgesByTheScore)
{
    const int32_t rate = 48000;
    const auto settings = GateSettingsForProfile (5, rate);
    for (const bool entering : { true, false })
    {
        // The entering tone starts at sample 3328, the first of hop 27, three hops before the
        // candidate appears at hop 30.
        const auto signal = RenderHarmonicTones ({ { 45, 0.3f, 0, 2.0f }, { 57, 0.2f, entering ? 26 * 128 : 0, 2.0f } },
                                                 128 * 40, rate);
        auto analyser = std::make_unique<UpperGateAnalyser> (rate);
        UpperGateState state;
        GateReport report;
        for (int32_t hop = 1; hop <= 40; ++hop)
        {
            // The samples go in before the gate runs, so that the score can draw on the hop being
            // judged.
            for (size_t t = static_cast<size_t> (hop - 1) * 128; t < static_cast<size_t> (hop) * 128; ++t)
                analyser->PushSample (signal[t]);
            const auto inner = Frame (hop, { { 7, 45.0f } });
            const auto proposed = hop >= 30 ? Frame (hop, { { 7, 45.0f }, { kProposedTag | 1, 57.0f } }) : inner;
            const auto out = GateUpperNotes (state, inner, proposed, settings, *analyser, &report);
            if (hop != 31)
                continue;
            ASSERT_EQ (report.count, 1);
            const auto& event = report.events[0];
            // This check ties the verdict to the threshold, equality included; the next one ties
            // it to what the signal does.
            EXPECT_EQ (event.kind, event.score >= 0.711355805f ? GateReport::confirmed : GateReport::rejected);
            EXPECT_EQ (event.kind, entering ? GateReport::confirmed : GateReport::rejected) << event.score;
            EXPECT_EQ (out.count, entering ? 2 : 1);
        }
    }
}
