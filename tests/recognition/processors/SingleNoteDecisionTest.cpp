/*
 * Checks how DecideSingleNote chooses between continuing a sounding voice and starting a new note.
 * Player holds the state that one hop hands to the next: the frame with its voices, the age of
 * each note and the salience record. A test seeds voices with Start and then calls Hear once per
 * hop; Hear rewrites the record, asks for a decision and, when a voice continues, pushes the
 * result into its histories. Later decisions therefore depend on earlier ones, so the order of the
 * Hear calls is part of each script.
 */
#include "trackers/recognition/processors/SingleNoteDecision.h"

#include "rack_api/SkelmorFrame.h"
#include "tests/recognition/support/RecognitionFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
    using namespace RecognitionFixtures;

    constexpr double kBinWidth = 44100.0 / 8192.0;

    // Decides hop after hop for a voice whose measured pitch follows a script; a continued voice takes the new pitch
    // and ratio into its histories, as the voice update does.
    class Player
    {
    public:
        Player()
        {
            // With 255 everywhere no note looks freshly struck; a test that wants an attack lowers
            // the age of its own note.
            std::fill (std::begin (ages), std::end (ages), uint8_t { 255 });
            analysis->binWidthHz = static_cast<float> (kBinWidth);
        }

        SkelmorFrame::Voice& Start (int32_t key, float pitch, int32_t steadyHops, int32_t nid = 7)
        {
            auto& voice = frame.voices[frame.count++];
            InitVoice (voice, nid, key, false, 2, pitch, 100.0f, 0.5f);
            // Each push repeats the same pitch, so the decision finds a settled history to compare
            // the next hops with.
            for (int32_t i = 0; i < steadyHops; ++i)
            {
                PushHistory (voice.pitch, voice.pitchHead, pitch);
                PushHistory (voice.aux, voice.auxHead, 1.0f);
                ++voice.age;
            }
            return voice;
        }

        // The cells near the newest pitch measure p1 (0: nothing measurable).
        SingleNoteOutcome Hear (int32_t note, float p1)
        {
            // The record is reused for every hop, so a reading left in another cell would count as
            // measured again.
            for (int32_t cell = 0; cell < SalienceAnalysis::kNoteCount; ++cell)
            {
                analysis->fundamentalBin[cell] = 0.0f;
                analysis->salience[cell] = 0.0f;
            }
            if (p1 > 0.0f)
            {
                // Rounds to the nearest cell: 59.7 goes to cell 60, and 60.5 already to cell 61.
                const auto cell = static_cast<int32_t> (std::floor (p1 + 0.5f));
                analysis->fundamentalBin[cell] = static_cast<float> (NoteFrequency (p1) / kBinWidth);
                analysis->salience[cell] = 1.0f;
            }
            const auto outcome = DecideSingleNote (frame, note, ages, *analysis, 44100, {});
            // A start leaves the frame as it was, because outcome.voice names a voice to update
            // only when one continues.
            if (! outcome.startNote)
            {
                auto& voice = frame.voices[outcome.voice];
                PushHistory (voice.pitch, voice.pitchHead, outcome.pitch);
                PushHistory (voice.aux, voice.auxHead, outcome.explained);
                ++voice.age;
            }
            return outcome;
        }

        SkelmorFrame frame;
        uint8_t ages[92] = {};
        std::unique_ptr<SalienceAnalysis> analysis = EmptyRecord();
    };
}

TEST (SingleNoteDecision, StartsTheNoteWithoutANearbyVoice)
{
    Player player;
    EXPECT_TRUE (player.Hear (60, 60.0f).startNote);
    player.Start (40, 40.0f, 8);
    EXPECT_TRUE (player.Hear (88, 88.0f).startNote) << "48 semitones away";
}

TEST (SingleNoteDecision, RestartsOnAFreshAttack)
{
    Player player;
    player.Start (64, 64.0f, 5);
    // The voice at 64 is less than a semitone from the measured 64.9, so it is the age of 1 that
    // forces the start.
    player.ages[65] = 1;
    EXPECT_TRUE (player.Hear (65, 64.9f).startNote);
}

TEST (SingleNoteDecision, FollowsAWaveringPitch)
{
    Player player;
    player.Start (60, 60.0f, 8);
    for (int32_t hop = 0; hop < 12; ++hop)
    {
        // The pitch jumps 0.6 semitones between hops but stays within 0.3 of the voice's key, so
        // all twelve hops must continue voice 0.
        const float pitch = hop % 2 == 0 ? 60.3f : 59.7f;
        const auto outcome = player.Hear (60, pitch);
        ASSERT_FALSE (outcome.startNote) << hop;
        EXPECT_EQ (outcome.voice, 0);
        EXPECT_FLOAT_EQ (outcome.pitch, pitch);
    }
}

TEST (SingleNoteDecision, TellsAFretChangeFromABend)
{
    struct Case
    {
        float steady;
        float moving[2];
        bool newNote;
    };
    // From 60.0 the pitch settles one semitone up with the same offset from its semitone: a fret change. From 59.7
    // it settles 1.3 semitones up at another offset: a bend.
    for (const auto& c : { Case { 60.0f, { 60.5f, 61.0f }, true }, Case { 59.7f, { 60.3f, 60.9f }, false } })
    {
        SCOPED_TRACE (c.steady);
        Player player;
        player.Start (60, c.steady, 8);
        // Both moving hops have to continue the voice, since only then does Hear store the glide
        // that the third decision looks back on.
        EXPECT_FALSE (player.Hear (61, c.moving[0]).startNote);
        EXPECT_FALSE (player.Hear (61, c.moving[1]).startNote);
        const auto settled = player.Hear (61, 61.0f);
        EXPECT_EQ (settled.startNote, c.newNote);
        if (! settled.startNote)
        {
            EXPECT_EQ (player.frame.voices[0].key, 60) << "a continued voice keeps its key";
        }
    }
}

TEST (SingleNoteDecision, StartsTheNoteWhenNothingIsMeasuredNearTheVoice)
{
    Player player;
    player.Start (60, 60.0f, 8);
    EXPECT_TRUE (player.Hear (60, 0.0f).startNote);
    // Measured more than 4 semitones from the note: p1 is 0 as well.
    Player far;
    far.Start (60, 60.0f, 8);
    // Cell 60 does hold a reading and matches the voice exactly, but it lies 60 - 55 = 5 semitones
    // from the note asked for.
    EXPECT_TRUE (far.Hear (55, 60.0f).startNote);
}

TEST (SingleNoteDecision, ChoosesTheVoiceNearestToTheNote)
{
    Player player;
    player.Start (48, 48.0f, 8, 7);
    player.Start (59, 59.0f, 8, 8);
    // Note 58 is 10 semitones from voice 0 and 1 from voice 1, so taking the first voice in the
    // frame would fail here.
    const auto outcome = player.Hear (58, 59.1f);
    ASSERT_FALSE (outcome.startNote);
    EXPECT_EQ (outcome.voice, 1);
}
