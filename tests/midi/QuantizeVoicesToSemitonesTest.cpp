/*
 * Feeds frames of voices through QuantizeVoicesToSemitones and checks when an own voice follows
 * its source and when it is struck again under a new id. The in, out and idMap of the test struct
 * persist between steps, because each call depends on what the previous one left there. A test
 * changes the input with Glide and then calls Step.
 */
#include "modules/midi/QuantizeVoicesToSemitones.h"
#include "tests/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    struct Quantiser
    {
        void Step (int32_t threshold, bool useStrike = false)
        {
            QuantizeVoicesToSemitones (in, out, threshold, idMap, useStrike);
            // Ageing comes after the call, so a new voice is seen once at age 1 and as a held
            // voice from then on.
            for (int32_t i = 0; i < in.count; ++i)
                in.voices[i].age++;
        }

        SkelmorFrame::Voice& Glide (int32_t index, float pitch)
        {
            auto& voice = in.voices[index];
            PushHistory (voice.pitch, voice.pitchHead, pitch);
            return voice;
        }

        SkelmorFrame in;
        SkelmorFrame out;
        QuantiserIdMap idMap;
    };
}

TEST (QuantizeVoicesToSemitones, ThresholdZeroRestrikesAtEveryRoundedSemitone)
{
    Quantiser q;
    q.in.voices[q.in.count++] = MakeVoice (7, 60.0f, 2);
    q.Step (0);
    ASSERT_EQ (q.out.count, 1);
    const int32_t first = q.out.voices[0].nid;
    EXPECT_EQ (q.out.voices[0].key, 60);
    EXPECT_EQ (q.out.voices[0].age, 1);

    // 60.4 still rounds to 60, so the voice is kept and its pitch is held at the whole semitone.
    q.Glide (0, 60.4f);
    q.Step (0);
    ASSERT_EQ (q.out.count, 1);
    EXPECT_EQ (q.out.voices[0].nid, first);
    EXPECT_FLOAT_EQ (q.out.voices[0].NewestPitch(), 60.0f);

    q.Glide (0, 60.6f);
    q.Step (0);
    ASSERT_EQ (q.out.count, 1);
    EXPECT_NE (q.out.voices[0].nid, first);
    EXPECT_EQ (q.out.voices[0].key, 61);
    EXPECT_EQ (q.out.voices[0].age, 1);
    EXPECT_EQ (q.idMap.at (7), q.out.voices[0].nid);
}

TEST (QuantizeVoicesToSemitones, AThresholdLetsThePitchFollowUntilItIsExceeded)
{
    Quantiser q;
    q.in.voices[q.in.count++] = MakeVoice (7, 60.0f, 2);
    q.Step (2);
    const int32_t first = q.out.voices[0].nid;

    // The rounded pitch is what counts: 62.4 rounds to 62, which is 2 from key 60 and not above
    // the threshold. The own voice then follows the unrounded pitch.
    q.Glide (0, 62.4f);
    q.Step (2);
    EXPECT_EQ (q.out.voices[0].nid, first);
    EXPECT_FLOAT_EQ (q.out.voices[0].NewestPitch(), 62.4f);

    // 62.6 rounds to 63, and 3 exceeds 2.
    q.Glide (0, 62.6f);
    q.Step (2);
    EXPECT_NE (q.out.voices[0].nid, first);
    EXPECT_EQ (q.out.voices[0].key, 63);
}

TEST (QuantizeVoicesToSemitones, RefusedVoicesStillConsumeIds)
{
    Quantiser q;
    for (int32_t i = 0; i < 9; ++i)
        q.in.voices[q.in.count++] = MakeVoice (100 + i, 40.0f + (float) i, i % 6);
    // Refused for its string, 6, where the accepted voices use 0 to 5; the next one is refused for
    // its strike of 0.
    auto bad = MakeVoice (200, 70.0f, 6);
    q.in.voices[q.in.count++] = bad;
    auto silent = MakeVoice (201, 71.0f, 1, 0.0f);
    q.in.voices[q.in.count++] = silent;

    const int32_t before = NextNoteId.load();
    q.Step (0);
    // Nine regular voices and two invalid ones each take an id.
    EXPECT_EQ (NextNoteId.load() - before, 11);
    // The ninth voice and the two invalid ones get no own voice.
    EXPECT_EQ (q.out.count, 8);
    EXPECT_FALSE (q.idMap.contains (108));
    EXPECT_FALSE (q.idMap.contains (200));
    EXPECT_FALSE (q.idMap.contains (201));

    // A re-strike while eight own voices are held is refused: the old voice keeps following.
    const int32_t own = q.idMap.at (100);
    // With threshold 0, moving from 40 to 45 would normally strike a new note. The key therefore
    // stays 40 while the pitch becomes 45.
    q.Glide (0, 45.0f);
    q.Step (0);
    EXPECT_EQ (q.idMap.at (100), own);
    EXPECT_EQ (q.out.voices[0].key, 40);
    EXPECT_FLOAT_EQ (q.out.voices[0].NewestPitch(), 45.0f);
}

TEST (QuantizeVoicesToSemitones, EndedVoicesLeaveTheOwnFrame)
{
    Quantiser q;
    q.in.voices[q.in.count++] = MakeVoice (1, 50.0f, 0);
    q.in.voices[q.in.count++] = MakeVoice (2, 55.0f, 1);
    q.Step (0);
    // Ends voice 1 by moving voice 2 into its place, so the remaining voice must be recognised by
    // its id and not by its index.
    q.in.voices[0] = q.in.voices[1];
    q.in.count = 1;
    q.Step (0);
    ASSERT_EQ (q.out.count, 1);
    EXPECT_EQ (q.out.voices[0].key, 55);
    EXPECT_EQ (q.idMap.size(), 1);
}
