/*
 * Runs the voice stage alone, with current notes and candidates put in by hand, and checks how
 * voices start, follow a pitch, keep their ids and end. Voices carry over from one Hop to the next
 * in the analysis, so the order of calls within a test matters. Note ids come from a counter that
 * outlives each test, so they are compared with a value read beforehand.
 */
#include "tests/bass_tracker/BassSpectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    struct VoiceFixture : ::testing::Test
    {
        VoiceFixture()
        {
            analysis->BuildResonatorBanks (28, 44100.0);
            BassSpectrum flat;
            flat.fill (1.0f);
            // With every bin at 1, a voice's pressure depends on how many harmonics are read and
            // not on its pitch.
            analysis->wideSpectrum = flat;
        }

        // One hop's voice stage with these current notes and candidates.
        const SkelmorFrame& Hop (const std::vector<float>& current, const std::vector<float>& heard = {})
        {
            // Both lists are replaced, so a note left out of a call is no longer current or heard
            // in that hop.
            analysis->currentNotes.clear();
            for (const float f : current)
                analysis->currentNotes.push_back (f);
            analysis->candidates.clear();
            for (const float f : heard)
                analysis->candidates.push_back ({ f, 1.0f });
            analysis->OutputVoices();
            // This refers to the live output frame, so a result has to be checked before the next
            // Hop overwrites it.
            return analysis->outputFrame;
        }

        std::unique_ptr<Level1Analysis> analysis = std::make_unique<Level1Analysis>();
    };
}

TEST_F (VoiceFixture, ANoteGetsOneVoiceThatFollowsIt)
{
    const int32_t first = NextNoteId.load();
    const auto& frame = Hop ({ NoteHz (45) });
    ASSERT_EQ (frame.count, 1);
    const auto& voice = frame.voices[0];
    EXPECT_EQ (voice.nid, first);
    EXPECT_EQ (voice.key, 45);
    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.string, -1);
    EXPECT_NEAR (voice.NewestPitch(), 45.0f, 1e-3f);
    // Eleven harmonics on a flat spectrum of 1: pressure sqrt(11 / 100) * 140.
    EXPECT_NEAR (voice.strike, std::sqrt (0.11) * 140.0, 1e-3);
    EXPECT_NEAR (voice.NewestPressure(), voice.strike, 1e-3f);
    EXPECT_EQ (frame.flags, 256);

    // Gliding 1 % a hop keeps the voice; a candidate alone keeps it too, once a hop.
    Hop ({ NoteHz (45.17) });
    Hop ({}, { NoteHz (45.17) });
    const auto& later = Hop ({ NoteHz (45.17) }, { NoteHz (45.17) });
    ASSERT_EQ (later.count, 1);
    EXPECT_EQ (later.voices[0].nid, first);
    // Four hops give age 4, although the last one names the pitch both as a current note and as a
    // candidate.
    EXPECT_EQ (later.voices[0].age, 4);
}

TEST_F (VoiceFixture, VoicesStartEndAndAreRefused)
{
    struct Case
    {
        const char* name;
        std::vector<float> before;
        std::vector<float> current;
        std::vector<float> heard;
        int voices;
        int idsTaken;
    };
    // A step of 0.35 keys is a factor of 2^(0.35 / 12) = 1.020, so the limit for following a voice
    // lies between this and the 1 % glide that keeps one.
    const Case cases[] = {
        { "a candidate never starts a voice", {}, {}, { NoteHz (45) }, 0, 0 },
        { "two notes far apart start two voices", {}, { NoteHz (33), NoteHz (45) }, {}, 2, 2 },
        { "2 % away is a new voice; the old one ends", { NoteHz (45) }, { NoteHz (45.35) }, {}, 1, 1 },
        { "2 % away is a new voice; a candidate keeps the old", { NoteHz (45) }, { NoteHz (45.35) }, { NoteHz (45) }, 2, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Drops the voices of the case before, which would otherwise carry over into this one.
        analysis->workingFrame.count = 0;
        if (! c.before.empty())
            Hop (c.before);
        // Read after the preparing hop, so the difference counts just the ids taken by the hop
        // under test.
        const int32_t ids = NextNoteId.load();
        const auto& frame = Hop (c.current, c.heard);
        EXPECT_EQ (frame.count, c.voices);
        EXPECT_EQ (NextNoteId.load() - ids, c.idsTaken);
    }

    // Silence at the note's harmonics: no pressure, no voice, but the id is used up.
    analysis->workingFrame.count = 0;
    analysis->wideSpectrum.fill (0.0f);
    const int32_t ids = NextNoteId.load();
    EXPECT_EQ (Hop ({ NoteHz (45) }).count, 0);
    EXPECT_EQ (NextNoteId.load(), ids + 1);
}

// Each hop brings one new note two keys higher, and the earlier ones are passed as candidates to
// keep their voices alive. The count grows to 8 at i = 7 and must stay there for the ninth and
// tenth notes.
TEST_F (VoiceFixture, NeverMoreThanEightVoices)
{
    std::vector<float> sounding;
    for (int i = 0; i < 10; ++i)
    {
        const float f = NoteHz (40 + 2 * i);
        const auto& frame = Hop ({ f }, sounding);
        sounding.push_back (f);
        EXPECT_EQ (frame.count, std::min (i + 1, 8)) << i;
    }
}

// Row 0 is the newest: after six hops filled with 1 to 6 it holds 6, and row h holds the template
// of h hops earlier. The hops have no notes, so the shift does not depend on any.
TEST_F (VoiceFixture, TemplateHistoryShiftsEachHop)
{
    for (int hop = 1; hop <= 6; ++hop)
    {
        analysis->wideTemplate.fill ((float) hop);
        Hop ({});
    }
    for (int h = 0; h < Level1Analysis::historyHops; ++h)
        EXPECT_EQ (analysis->templateHistory[(size_t) h][100], (float) (6 - h)) << h;
}
