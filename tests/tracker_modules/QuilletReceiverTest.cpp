/*
 * Feeds hand-built datagrams to a receiver and checks the voices, latency and audio that come out.
 * Note datagrams go through Receive into the frame, where a listed id starts or continues a voice
 * and an id left out ends one. EndBlock ages the notes when no further datagram comes. Audio
 * datagrams also enter through Receive but wait in a ring, from which PlayAudio takes the block to
 * play. Time is passed in as milliseconds, so the latency results don't depend on a real clock.
 * Each test builds its own receivers, and the order of calls on a receiver is part of what is
 * tested.
 */
#include "tests/tracker_modules/QuilletDatagrams.h"
#include "trackers/modules/QuilletReceiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    // Searches only the first count entries, the live part of the frame. The pointer refers into
    // the receiver's own frame, so look the voice up again after another Receive, which may move
    // voices to other slots.
    const SkelmorFrame::Voice* FindVoice (QuilletReceiver& receiver, int32_t nid)
    {
        auto& frame = receiver.Frame();
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }

    void Receive (QuilletReceiver& receiver, const std::vector<uint8_t>& datagram, uint32_t nowMs = 0)
    {
        receiver.Receive (datagram.data(), (int32_t) datagram.size(), nowMs);
    }

    // NaN compares false with every number, so a check that only refuses values above a limit
    // would let it through. That is why it gets cases of its own beside infinity.
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
    constexpr float infinite = std::numeric_limits<float>::infinity();
}

TEST (QuilletReceiver, AFirstRecordStartsAVoiceOnTheRoundedKeyWithASettledHistory)
{
    QuilletReceiver receiver;
    // The values of a record are id, age, string, pitch, pressure and brightness. The pressure of
    // 0.5 lies below the floor of 1, so both the strike and the newest pressure are expected as 1.
    Receive (receiver, NoteDatagram ({ { 501, 1, 3, 64.2f, 0.5f, 0.8f } }));
    ASSERT_EQ (receiver.Frame().count, 1);
    const auto& voice = receiver.Frame().voices[0];
    EXPECT_EQ (voice.nid, 501);
    EXPECT_EQ (voice.key, 64);
    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.string, 3);
    EXPECT_EQ (voice.strike, 1.0f);
    EXPECT_EQ (voice.inputPitch, 0.0f);
    EXPECT_FALSE (voice.legato);
    EXPECT_FLOAT_EQ (voice.NewestPitch(), 64.2f);
    EXPECT_EQ (voice.NewestPressure(), 1.0f);
    EXPECT_FLOAT_EQ (voice.NewestBrightness(), 0.8f);
    // The past is filled with the key (64, not the 64.2 that was sent) and a brightness of 0.5, so
    // code that looks back over a new voice finds steady values instead of a jump from zero.
    for (int back = 1; back <= 16; ++back)
    {
        EXPECT_EQ (HistoryValue (voice.pitch, voice.pitchHead, back), 64.0f) << back;
        EXPECT_EQ (HistoryValue (voice.brightness, voice.brightnessHead, back), 0.5f) << back;
    }

    // Continuing records move the voice on; two records of one id in a datagram move it twice.
    Receive (receiver, NoteDatagram ({ { 501, 2, 9, 0.2f, 5000.0f, 0.3f }, { 501, 3, 3, 65.0f, 2.0f, 0.3f } }));
    // The reference taken above is still read below, which relies on the voice staying in slot 0
    // of the same frame.
    ASSERT_EQ (receiver.Frame().count, 1);
    EXPECT_EQ (voice.age, 3);
    EXPECT_EQ (voice.key, 64);
    // One step back is the first of the two records: its pitch of 0.2 is raised to 1 and its
    // pressure of 5000 cut to 1000.
    EXPECT_EQ (HistoryValue (voice.pitch, voice.pitchHead, 1), 1.0f);
    EXPECT_EQ (HistoryValue (voice.pressure, voice.pressureHead, 1), 1000.0f);
    EXPECT_EQ (voice.NewestPitch(), 65.0f);
    EXPECT_EQ (voice.string, 3);

    // A string beyond the six is brought back to the last one.
    Receive (receiver, NoteDatagram ({ { 501, 4, 9, 65.0f, 2.0f, 0.3f } }));
    EXPECT_EQ (voice.string, 5);
}

TEST (QuilletReceiver, OnlyFirstRecordsThatFitTheLimitsStartVoices)
{
    struct Case
    {
        const char* what;
        NoteRecord record;
        bool starts;
    };
    // Keys 2 to 127 are accepted after rounding: 1.49 gives 1 and is refused, 1.5 gives 2 and
    // starts. An out-of-range string is refused here, whereas a continuing record has its string
    // clamped.
    for (const Case c : { Case { "age 2 of an unknown id", { 7, 2, 0, 60.0f, 2.0f, 0.5f }, false },
                          Case { "key 1", { 7, 1, 0, 1.49f, 2.0f, 0.5f }, false },
                          Case { "key 2", { 7, 1, 0, 1.5f, 2.0f, 0.5f }, true },
                          Case { "key 127", { 7, 1, 0, 127.49f, 2.0f, 0.5f }, true },
                          Case { "key 128", { 7, 1, 0, 127.5f, 2.0f, 0.5f }, false },
                          Case { "string -1", { 7, 1, -1, 60.0f, 2.0f, 0.5f }, true },
                          Case { "string -2", { 7, 1, -2, 60.0f, 2.0f, 0.5f }, false },
                          Case { "string 6", { 7, 1, 6, 60.0f, 2.0f, 0.5f }, false },
                          Case { "strike 10000", { 7, 1, 0, 60.0f, 10000.0f, 0.5f }, true },
                          Case { "strike above 10000", { 7, 1, 0, 60.0f, 10001.0f, 0.5f }, false },
                          Case { "NaN pitch", { 7, 1, 0, notANumber, 2.0f, 0.5f }, false },
                          Case { "infinite pressure", { 7, 1, 0, 60.0f, infinite, 0.5f }, false },
                          Case { "NaN brightness", { 7, 1, 0, 60.0f, 2.0f, notANumber }, false } })
    {
        // A fresh receiver for each case: all cases use id 7, and a voice left by an accepted one
        // would hide whether the next record started anything.
        QuilletReceiver receiver;
        Receive (receiver, NoteDatagram ({ c.record }));
        EXPECT_EQ (receiver.Frame().count, c.starts ? 1 : 0) << c.what;
    }
}

TEST (QuilletReceiver, TheFrameAdmitsUpToEightVoicesAndKeepsOnlyTheListedOnes)
{
    QuilletReceiver receiver;
    std::vector<NoteRecord> records;
    for (int32_t n = 0; n < 10; ++n)
        records.push_back ({ 100 + n, 1, -1, 50.0f + (float) n, 2.0f, 0.5f });
    Receive (receiver, NoteDatagram (records));
    ASSERT_EQ (receiver.Frame().count, 8);
    // Ids 100 to 107 fill the eight places in the order sent, so 108 is the first one turned away.
    EXPECT_EQ (FindVoice (receiver, 108), nullptr);

    // Ids missing from the next datagram end; a record with a non-finite value counts as missing.
    Receive (receiver, NoteDatagram ({ { 103, 2, 0, 53.0f, 2.0f, 0.5f }, { 105, 2, 0, notANumber, 2.0f, 0.5f },
                                       { 107, 2, 0, 57.0f, 2.0f, 0.5f } }));
    ASSERT_EQ (receiver.Frame().count, 2);
    // The survivors close up to the front in their old order, from slots 3 and 7 to slots 0 and 1.
    EXPECT_EQ (receiver.Frame().voices[0].nid, 103);
    EXPECT_EQ (receiver.Frame().voices[1].nid, 107);

    // A valid header with no records is a real message that nothing sounds, unlike a malformed
    // datagram, which is ignored.
    Receive (receiver, NoteDatagram ({}));
    EXPECT_EQ (receiver.Frame().count, 0);
}

TEST (QuilletReceiver, CountsAndHeadersFromTheNetworkAreNotTrusted)
{
    QuilletReceiver receiver;
    Receive (receiver, NoteDatagram ({ { 1, 1, 0, 60.0f, 2.0f, 0.5f } }));
    ASSERT_EQ (receiver.Frame().count, 1);

    // A wrong header, or fewer than eight bytes, leaves everything as it was.
    auto wrongHeader = NoteDatagram ({});
    wrongHeader[1] = 0x2B;
    Receive (receiver, wrongHeader);
    // The header bytes are right here, so only the length can cause the refusal.
    Receive (receiver, { 0x08, 0x2A, 0x2A, 0x00 });
    EXPECT_EQ (receiver.Frame().count, 1);

    // A count beyond the records carried reads only those carried (the vector ends where the datagram does).
    auto overstated = NoteDatagram ({ { 1, 2, 0, 61.0f, 2.0f, 0.5f } });
    // Byte 3 carries the record count.
    overstated[3] = 255;
    Receive (receiver, overstated);
    ASSERT_EQ (receiver.Frame().count, 1);
    EXPECT_EQ (receiver.Frame().voices[0].NewestPitch(), 61.0f);

    // A datagram of 2048 bytes holds at most 18 records.
    std::vector<NoteRecord> many;
    for (int32_t n = 0; n < 18; ++n)
        many.push_back ({ 1, 3 + n, 0, 62.0f, 2.0f, 0.5f });
    auto full = NoteDatagram (many);
    full.resize (2048, 0xFF);
    full[3] = 200;
    Receive (receiver, full);
    // The voice had age 2, and 18 records bring it to 20, which is also the age in the last record
    // (3 + 17).
    EXPECT_EQ (receiver.Frame().voices[0].age, 2 + 18);
}

TEST (QuilletReceiver, NotesEndTwentyOneBlocksAfterTheLastNoteDatagram)
{
    QuilletReceiver receiver;
    Receive (receiver, NoteDatagram ({ { 1, 1, 0, 60.0f, 2.0f, 0.5f } }));
    for (int block = 1; block <= 21; ++block)
    {
        receiver.EndBlock();
        // The voice outlives 20 calls of EndBlock and is gone after the 21st.
        EXPECT_EQ (receiver.Frame().count, block < 21 ? 1 : 0) << block;
    }
}

TEST (QuilletReceiver, TheLatencyShownIsTheLargestOfTheLastThirtyRounded)
{
    QuilletReceiver receiver;
    // The sender's clock is 32-bit: a send time just before the wrap still gives a small latency.
    Receive (receiver, NoteDatagram ({}, 0xFFFFFFF0u), 10);
    // In unsigned 32-bit arithmetic 10 - 0xFFFFFFF0 is 26: 16 ms up to the wrap and 10 ms after
    // it. Datagrams without notes are measured too.
    EXPECT_EQ (receiver.DisplayedLatency(), 26);

    Receive (receiver, NoteDatagram ({}, 1000), 1090);
    for (int n = 0; n < 28; ++n)
        Receive (receiver, NoteDatagram ({}, 5000), 5012);
    // The window now holds exactly thirty values: 26, 90 and twenty-eight times 12.
    EXPECT_EQ (receiver.DisplayedLatency(), 90);
    // Thirty datagrams later the 90 ms and the 26 ms have left the window.
    Receive (receiver, NoteDatagram ({}, 5000), 5012);
    // The thirty-first value pushes out only the 26; the thirty-second pushes out the 90 and
    // leaves 12.
    EXPECT_EQ (receiver.DisplayedLatency(), 90);
    Receive (receiver, NoteDatagram ({}, 5000), 5012);
    EXPECT_EQ (receiver.DisplayedLatency(), 12);

    // A sender's clock a millisecond ahead of this one wraps to the largest difference, shown as the largest int.
    Receive (receiver, NoteDatagram ({}, 5001), 5000);
    // 5000 - 5001 wraps to 4294967295, which doesn't fit an int32_t, so it is capped; a plain
    // signed conversion would show -1.
    EXPECT_EQ (receiver.DisplayedLatency(), std::numeric_limits<int32_t>::max());
}

TEST (QuilletReceiver, AudioDatagramsAreKnownByTheirSizeAlone)
{
    struct Case
    {
        int channels;
        int32_t layout;
        QuilletReceiver::AudioKind kind;
    };
    for (const Case c : { Case { 1, AudioBlock::mono, QuilletReceiver::monoAudio },
                          Case { 2, AudioBlock::stereo, QuilletReceiver::stereoAudio },
                          Case { 6, AudioBlock::eightChannels, QuilletReceiver::sixStringAudio } })
    {
        QuilletReceiver receiver;
        // A note header on an audio datagram changes nothing.
        auto datagram = AudioDatagram (c.channels, [] (int channel, int i) { return (int16_t) (1000 * channel + i - 64); });
        datagram[0] = 0x08;
        datagram[1] = datagram[2] = 0x2A;
        Receive (receiver, datagram);
        EXPECT_EQ (receiver.Frame().count, 0);
        ASSERT_EQ (receiver.ReceivedKind(), c.kind);

        AudioBlock block (AudioBlock::none, 128);
        receiver.PlayAudio (block);
        ASSERT_EQ (block.layout, c.layout) << c.channels;
        for (int channel = 0; channel < c.channels; ++channel)
        {
            // Six strings fill the pairs left then right, so channel 5 is the right side of pair
            // 2. Pair 3 has no source and must be silent, yet it still reports 128 samples.
            const float* samples = c.channels == 1 ? block.monoPlane->samples
                                 : c.channels == 2 ? (channel == 0 ? block.stereoPlane->left : block.stereoPlane->right)
                                 : (channel % 2 == 0 ? block.eightChannelPlane->pairs[channel / 2].left
                                                     : block.eightChannelPlane->pairs[channel / 2].right);
            // Sample 0 is already at full level: a receiver's first audio block isn't faded in,
            // only one that follows a gap.
            for (int i : { 0, 64, 127 })
                EXPECT_EQ (samples[i], (float) (1000 * channel + i - 64) / 32000.0f) << c.channels << " " << channel;
        }
        if (c.channels == 6)
        {
            for (const auto& pair : block.eightChannelPlane->pairs)
                EXPECT_EQ (pair.count, 128);
            EXPECT_EQ (block.eightChannelPlane->pairs[3].left[5], 0.0f);
            EXPECT_EQ (block.eightChannelPlane->pairs[3].right[5], 0.0f);
        }
    }
}

TEST (QuilletReceiver, ABacklogIsTrimmedToTwoBlocksAndAGapFadesBackIn)
{
    QuilletReceiver receiver;
    AudioBlock block (AudioBlock::none, 128);
    receiver.PlayAudio (block);
    EXPECT_EQ (block.layout, AudioBlock::none);

    for (int16_t n = 1; n <= 4; ++n)
        Receive (receiver, AudioDatagram (2, [n] (int, int) { return (int16_t) (1000 * n); }));
    // The first is skipped, the second plays, the third and fourth follow.
    for (const int expected : { 2, 3, 4 })
    {
        receiver.PlayAudio (block);
        ASSERT_EQ (block.layout, AudioBlock::stereo);
        EXPECT_EQ (block.stereoPlane->right[100], (float) (1000 * expected) / 32000.0f);
    }
    receiver.PlayAudio (block);
    EXPECT_EQ (block.stereoPlane->left[100], 0.0f);

    // After a gap the next block rises from -80 dB to full level across its 128 samples.
    Receive (receiver, AudioDatagram (2, [] (int, int) { return (int16_t) 16000; }));
    receiver.PlayAudio (block);
    // The gain grows by the same factor each sample, 10000^(1/128) or about 1.0746. From 0.5 *
    // 0.0001 = 0.00005 at sample 0 it reaches 0.005 at 64 and about 0.465 at 127. The tolerance
    // below works out at 1 % of each expected value.
    const double r = std::exp (std::log (10000.0) / 128.0);
    for (int i : { 0, 1, 64, 127 })
        EXPECT_NEAR (block.stereoPlane->left[i], 0.5 * 0.0001 * std::pow (r, i), 1e-6 * (0.5 * std::pow (r, i)))
            << i;
    Receive (receiver, AudioDatagram (2, [] (int, int) { return (int16_t) 16000; }));
    receiver.PlayAudio (block);
    // The fade lasts one block only, so the next starts at 16000 / 32000.
    EXPECT_EQ (block.stereoPlane->left[0], 0.5f);
}

TEST (QuilletReceiver, AFullRingDropsItsOldestBlock)
{
    QuilletReceiver receiver;
    for (int16_t n = 1; n <= 10; ++n)
        Receive (receiver, AudioDatagram (1, [n] (int, int) { return n; }));
    // Seven fit (4 to 10); the backlog is trimmed to two after the one that plays.
    AudioBlock block (AudioBlock::none, 128);
    // The first call skips 4 to 7 and plays 8, leaving 9 and 10. Had the full ring refused new
    // blocks instead, it would hold 1 to 7 and play 5, 6 and 7.
    for (const int expected : { 8, 9, 10 })
    {
        receiver.PlayAudio (block);
        EXPECT_EQ (block.monoPlane->samples[0], (float) expected / 32000.0f);
    }
}
