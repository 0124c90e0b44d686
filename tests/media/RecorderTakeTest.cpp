/*
 * Feeds RecorderTake blocks of known samples and checks what it keeps, plays back, measures and
 * writes to a WAV file. Process works in place: the two channel buffers carry the chain's block in
 * and the output back, so a test fills them before a call and compares them after it. A take must
 * be reserved before it can record, and a reset is requested first and carried out by a later
 * recording block. System sound reaches the take through RecorderCaptureRing, an interleaved queue
 * that the last two tests exercise by itself, first on one thread and then with a producer and a
 * consumer running at once.
 */
#include "modules/media/RecorderTake.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
    constexpr int32_t block = 128;
    constexpr double rate = 48000;

    // Drives a take block by block the way the module does, keeping what it outputs.
    struct Rig
    {
        RecorderTake take;
        RecorderCaptureRing ring;
        // Input and output share these two buffers: Process reads the chain's block from them and
        // leaves its result in the same place.
        std::vector<float> left = std::vector<float> (block);
        std::vector<float> right = std::vector<float> (block);

        // Without the reservation Process records nothing, so each Rig starts out ready to record.
        Rig() { take.Reserve(); }

        void Run (RecorderTake::Input input, bool record, bool play = true)
        {
            take.Process (input, record, play, left.data(), right.data(), block, rate, ring);
        }

        // Records whole blocks only: a remainder shorter than a block is left out, so 300 samples
        // would record 256. The right channel must be at least as long as the left, whose size
        // alone ends the loop.
        void RecordChain (const std::vector<float>& l, const std::vector<float>& r)
        {
            for (size_t at = 0; at + block <= l.size(); at += block)
            {
                std::copy_n (l.begin() + static_cast<long> (at), block, left.begin());
                std::copy_n (r.begin() + static_cast<long> (at), block, right.begin());
                Run (RecorderTake::recordChain, true);
            }
        }
    };

    // Taking the absolute sample index keeps the phase continuous across blocks, and calling it
    // again with the same index gives the identical float, so pass-through can be compared
    // exactly.
    float Tone (size_t i, double hz) { return 0.5f * static_cast<float> (std::sin (2 * std::numbers::pi * hz * i / rate)); }
}

TEST (RecorderTake, ChainTakeBeginsAtTheFirstBlockWithSound)
{
    Rig rig;
    const size_t silence = 3 * 48000; // a whole number of blocks
    // Both buffers start as zeros: 1125 blocks of silence, then four more blocks that the loops
    // below partly fill.
    std::vector<float> left (silence + 4 * block), right (silence + 4 * block);
    // Opposite channels mix to nothing: still silence before the take.
    for (size_t i = silence - 2 * block; i < silence; ++i)
    {
        left[i] = 0.25f;
        right[i] = -0.25f;
    }
    // The sound starts five samples into its block. The take keeps that block whole, so its length
    // is 4 * 128 = 512 and not 507.
    for (size_t i = silence + 5; i < left.size(); ++i)
        left[i] = right[i] = Tone (i, 440);
    rig.RecordChain (left, right);

    ASSERT_EQ (rig.take.Length(), 4 * block);
    EXPECT_TRUE (rig.take.HasTake());
    // Whole seconds, rounded down: 512 samples at 48000 are about 0.01 s, which gives 0.
    EXPECT_EQ (rig.take.TakeSeconds(), 0);

    // Played back, the take is the audio from the first sounding block on, leading zeros of that block included.
    rig.Run (RecorderTake::recordChain, false);
    for (int32_t i = 0; i < block; ++i)
        EXPECT_EQ (rig.left[static_cast<size_t> (i)], left[silence + static_cast<size_t> (i)]);
}

TEST (RecorderTake, SilenceAfterTheTakeBeganIsKept)
{
    Rig rig;
    std::vector<float> sound (2 * block, 0.1f), quiet (3 * block, 0.0f);
    // Two sounding blocks begin the take; the three silent ones that follow are appended, which
    // makes 640 samples.
    rig.RecordChain (sound, sound);
    rig.RecordChain (quiet, quiet);
    EXPECT_EQ (rig.take.Length(), 5 * block);
    EXPECT_EQ (rig.take.TakeSeconds(), 0);
}

TEST (RecorderTake, ATakeLoopsWithOneSilentBlockAndNeverPlaysItsLastBlock)
{
    std::vector<float> ramp (1000);
    // The values rise from 0.001 to 1.0 without repeating, so one sample is enough to tell which
    // position of the take was played. None is zero, so the first block already counts as sound.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i + 1) / 1000.0f;

    // Exactly 1000 samples: one long block, then 104.
    RecorderTake take;
    take.Reserve();
    RecorderCaptureRing ring;
    std::vector<float> l (ramp.begin(), ramp.begin() + 896), r (l);
    take.Process (RecorderTake::recordChain, true, true, l.data(), r.data(), 896, rate, ring);
    std::vector<float> tail (ramp.begin() + 896, ramp.end()), tailRight (tail);
    take.Process (RecorderTake::recordChain, true, true, tail.data(), tailRight.data(), 104, rate, ring);
    ASSERT_EQ (take.Length(), 1000);

    std::vector<float> outL (block), outR (block);
    // The second pass shows that the position really returned to the start and that the loop
    // repeats unchanged.
    for (int pass = 0; pass < 2; ++pass)
    {
        // Seven full blocks start at 0, 128 and so on up to 768. The next would start at 896 and
        // need 1024 samples where the take has 1000, so its remaining 104 samples are not played.
        for (int32_t position = 0; position <= 768; position += block)
        {
            // A value outside the ramp, so that a block left unwritten could not pass for
            // playback.
            std::fill (outL.begin(), outL.end(), 9.0f);
            take.Process (RecorderTake::recordChain, false, true, outL.data(), outR.data(), block, rate, ring);
            EXPECT_FLOAT_EQ (outL[0], ramp[static_cast<size_t> (position)]) << position;
            EXPECT_FLOAT_EQ (outR[block - 1], ramp[static_cast<size_t> (position + block - 1)]) << position;
            EXPECT_DOUBLE_EQ (take.PositionSeconds(), (position + block) / rate);
        }
        // The eighth call stands at 896, gives one block of zeros instead of the short remainder
        // and sets the position back to 0.
        take.Process (RecorderTake::recordChain, false, true, outL.data(), outR.data(), block, rate, ring);
        EXPECT_EQ (outL, std::vector<float> (block, 0.0f));
        EXPECT_EQ (outR, std::vector<float> (block, 0.0f));
        EXPECT_EQ (take.PlayPosition(), 0);
    }
}

TEST (RecorderTake, AFullTakeStopsRecordingAndPlaysWhileTheSwitchStaysOn)
{
    RecorderTake take;
    take.Reserve();
    RecorderCaptureRing ring;
    // A million samples a call reaches the limit in ten calls; the count of frames is an argument
    // of Process and not tied to the 128 used elsewhere.
    constexpr int32_t n = 1000000;
    std::vector<float> l (n, 0.25f), r (n, -0.125f);
    // Nine blocks fit; the tenth would reach the limit, so it is played instead.
    for (int i = 0; i < 10; ++i)
        take.Process (RecorderTake::recordChain, true, true, l.data(), r.data(), n, rate, ring);
    EXPECT_EQ (take.Length(), 9 * n);
    // 9,000,000 / 48000 is 187.5, which the cast cuts to 187.
    EXPECT_EQ (take.TakeSeconds(), static_cast<int32_t> (9 * n / rate));
    // The tenth call played from the beginning of the take although its record argument was still
    // true, so the position has moved on by one call's length.
    EXPECT_EQ (take.PlayPosition(), n);
    EXPECT_FLOAT_EQ (r[0], -0.125f);
}

TEST (RecorderTake, PlaySwitchOffLeavesTheBlockAloneAndRecordingGoesOn)
{
    Rig rig;
    std::vector<float> sound (3 * block, 0.2f);
    for (size_t at = 0; at < sound.size(); at += block)
    {
        std::fill (rig.left.begin(), rig.left.end(), 0.2f);
        std::fill (rig.right.begin(), rig.right.end(), 0.2f);
        // Recording does not depend on the play switch: with it off, three calls still add three
        // blocks.
        rig.Run (RecorderTake::recordChain, true, false);
        EXPECT_FLOAT_EQ (rig.left[0], 0.2f); // the chain passes while it is recorded
    }
    EXPECT_EQ (rig.take.Length(), 3 * block);

    // 0.7 differs from the recorded 0.2, so the sample checked next tells a block passed through
    // from one replaced by the take.
    std::fill (rig.left.begin(), rig.left.end(), 0.7f);
    rig.Run (RecorderTake::recordChain, false, false);
    EXPECT_FLOAT_EQ (rig.left[5], 0.7f);
    // With the play switch off the position stands still, so playback begins at the start of the
    // take once it is turned on.
    EXPECT_EQ (rig.take.PlayPosition(), 0);
    rig.Run (RecorderTake::recordChain, false, true);
    EXPECT_FLOAT_EQ (rig.left[5], 0.2f);
}

// A take that holds nothing plays nothing over the chain: with the play switch on, before the first recording and
// after a take is thrown away, the chain's sound goes through sample for sample, for either record input.
TEST (RecorderTake, AnEmptyTakeLetsTheChainThrough)
{
    for (const auto input : { RecorderTake::recordChain, RecorderTake::recordSystem })
    {
        SCOPED_TRACE (input);
        Rig rig;
        // Sends four blocks of a sine through with recording off and expects them back bit for
        // bit; first continues the sine from an earlier call. A failed ASSERT in here leaves the
        // lambda, not the whole test.
        const auto playChain = [&rig, input] (size_t first)
        {
            for (size_t b = 0; b < 4; ++b)
            {
                for (int32_t i = 0; i < block; ++i)
                {
                    rig.left[(size_t) i] = Tone (first + b * block + (size_t) i, 440.0);
                    rig.right[(size_t) i] = -rig.left[(size_t) i];
                }
                rig.Run (input, false, true);
                for (int32_t i = 0; i < block; ++i)
                {
                    ASSERT_EQ (rig.left[(size_t) i], Tone (first + b * block + (size_t) i, 440.0));
                    ASSERT_EQ (rig.right[(size_t) i], -rig.left[(size_t) i]);
                }
            }
        };
        playChain (0);

        // Once there is a take it is what plays; emptied, the chain comes through again.
        rig.RecordChain (std::vector<float> (4 * block, 0.3f), std::vector<float> (4 * block, 0.3f));
        // The chain holds 0.7 and the take 0.3, so reading 0.3 afterwards proves that the take
        // replaced the chain.
        std::fill (rig.left.begin(), rig.left.end(), 0.7f);
        rig.Run (input, false, true);
        EXPECT_FLOAT_EQ (rig.left[5], 0.3f);
        rig.take.RequestReset();
        std::fill (rig.left.begin(), rig.left.end(), 0.0f);
        std::fill (rig.right.begin(), rig.right.end(), 0.0f);
        // The request takes effect in a block that records, hence the true. The block is silent
        // and the ring is empty, so no new take begins in the same call, for either input.
        rig.Run (input, true, true);
        ASSERT_EQ (rig.take.Length(), 0);
        playChain (4 * block);
    }
}

TEST (RecorderTake, AResetEmptiesTheTakeAtTheNextRecordBlock)
{
    Rig rig;
    std::vector<float> sound (2 * block, 0.3f);
    rig.RecordChain (sound, sound);
    rig.take.RequestReset();
    // RequestReset only marks the take; the samples go when the next recording block is processed.
    EXPECT_TRUE (rig.take.ResetPending());
    // Silence, because a sounding block could begin a new take right after the reset and hide that
    // the old one was emptied.
    std::vector<float> quiet (block, 0.0f);
    rig.RecordChain (quiet, quiet);
    EXPECT_FALSE (rig.take.ResetPending());
    EXPECT_EQ (rig.take.Length(), 0);
    EXPECT_FALSE (rig.take.HasTake());
}

TEST (RecorderTake, NothingIsRecordedBeforeTheRoomIsReserved)
{
    RecorderTake take;
    RecorderCaptureRing ring;
    // Loud enough to begin a take at once, so the zero length can only come from the missing
    // Reserve.
    std::vector<float> l (block, 0.5f), r (l);
    take.Process (RecorderTake::recordChain, true, true, l.data(), r.data(), block, rate, ring);
    EXPECT_EQ (take.Length(), 0);
    EXPECT_FALSE (take.HasTake());
}

TEST (RecorderTake, SystemRecordingTakesTheRingInterleavedAndOutputsSilence)
{
    Rig rig;
    // A batch of silence from the tap is dropped: nothing has been heard yet.
    for (int i = 0; i < 2 * block; ++i)
        rig.ring.Push (0.0f);
    std::fill (rig.left.begin(), rig.left.end(), 0.9f);
    rig.Run (RecorderTake::recordSystem, true);
    EXPECT_EQ (rig.take.Length(), 0);
    // While the system is recorded the chain's 0.9 is replaced by silence, even before a take has
    // begun.
    EXPECT_EQ (rig.left, std::vector<float> (block, 0.0f));

    for (int i = 0; i < 5; ++i)
    {
        // Left goes in first, then right. The two cancel within each pair, which leaves the lone
        // 0.75 pushed below as the whole of CaptureSum.
        rig.ring.Push (0.1f * (i + 1));
        rig.ring.Push (-0.1f * (i + 1));
    }
    rig.ring.Push (0.75f); // a left sample whose right one comes in the next batch
    rig.Run (RecorderTake::recordSystem, true);
    // Five complete frames and one that has its left sample but still waits for the right one; the
    // half frame already counts towards the length.
    EXPECT_EQ (rig.take.Length(), 6);
    EXPECT_NEAR (rig.take.CaptureSum(), 0.75, 1e-6);
    // Completes the sixth frame. The two zeros after it make the seventh, so the length grows by
    // one and not by two.
    rig.ring.Push (-0.75f);
    rig.ring.Push (0.0f);
    rig.ring.Push (0.0f);
    rig.Run (RecorderTake::recordSystem, true); // silence within a begun take is kept
    EXPECT_EQ (rig.take.Length(), 7);

    // Not recording: whatever the tap queued is thrown away.
    rig.ring.Push (0.5f);
    // Draining the ring while idle keeps old sound from turning up at the start of a later
    // recording.
    rig.Run (RecorderTake::recordSystem, false, false);
    float sample = 0;
    EXPECT_FALSE (rig.ring.Pop (sample));

    TempFolder folder;
    const juce::File file = folder.GetChild ("system.wav");
    ASSERT_TRUE (rig.take.WriteWav (file, rate));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->lengthInSamples, 7);
    juce::AudioBuffer<float> audio (2, 7);
    reader->read (&audio, 0, 7, 0, true, true);
    EXPECT_NEAR (audio.getSample (0, 0), 0.1f, 1.0 / 32768);
    EXPECT_NEAR (audio.getSample (1, 0), -0.1f, 1.0 / 32768);
    // Frame 5 is the one split across two batches. Finding 0.75 and -0.75 side by side shows that
    // the channels did not slip against each other.
    EXPECT_NEAR (audio.getSample (0, 5), 0.75f, 1.0 / 32768);
    EXPECT_NEAR (audio.getSample (1, 5), -0.75f, 1.0 / 32768);
}

TEST (RecorderTake, LevelsAreTenTimesTheRmsOfEachBinOfTheLastWindow)
{
    Rig rig;
    // 300 blocks: the window covers the last 32,768 samples; a ramp of amplitudes tells the bins apart.
    const size_t total = 300 * block;
    std::vector<float> left (total), right (total, 0.0f);
    // The sign alternates from sample to sample while the size stays constant within a block, so
    // the RMS of a block equals its amplitude exactly.
    for (size_t i = 0; i < total; ++i)
        left[i] = (i % 2 == 0 ? 1.0f : -1.0f) * static_cast<float> (i / block + 1) / 400.0f;
    rig.RecordChain (left, right);
    const auto& levels = rig.take.Levels();
    for (size_t bin = 0; bin < RecorderTake::levelBins; ++bin)
    {
        // Bin i covers block 300 - 256 + i, of constant amplitude (block + 1) / 400.
        const double amplitude = static_cast<double> (300 - 256 + bin + 1) / 400.0;
        // Bin 0 is block 44, with amplitude 45 / 400 and level 1.125; the last bin is block 299,
        // with 300 / 400 and level 7.5.
        EXPECT_NEAR (levels[bin], 10 * amplitude, 1e-4) << bin;
    }

    // Early in playback most of the window lies before the take and counts as silence.
    rig.Run (RecorderTake::recordChain, false);
    // One block has been played, so the window ends 128 samples into the take and only its last
    // bin holds sound: block 0, with amplitude 1 / 400 and level 0.025.
    for (size_t bin = 0; bin < RecorderTake::levelBins - 1; ++bin)
        EXPECT_EQ (rig.take.Levels()[bin], 0.0f) << bin;
    EXPECT_NEAR (rig.take.Levels().back(), 10 * 1.0 / 400, 1e-5);
}

TEST (RecorderTake, SavedWavHoldsTheTakeWithin1Lsb)
{
    Rig rig;
    std::vector<float> left (block * 40), right (block * 40);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = Tone (i, 440);
        right[i] = Tone (i, 660);
    }
    left[0] = right[0] = 0; // the first block still holds sound
    rig.RecordChain (left, right);

    TempFolder folder;
    const juce::File file = folder.GetChild ("take.wav");
    // The file exists beforehand, so WriteWav has to replace it: text left in front of the header
    // would keep the reader from opening it.
    file.replaceWithText ("old contents that must go");
    ASSERT_TRUE (rig.take.WriteWav (file, rate));

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 16u);
    EXPECT_EQ (reader->sampleRate, rate);
    ASSERT_EQ (reader->lengthInSamples, static_cast<juce::int64> (left.size()));
    juce::AudioBuffer<float> audio (2, static_cast<int> (left.size()));
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        ASSERT_NEAR (audio.getSample (0, i), left[static_cast<size_t> (i)], 1.0 / 32768) << i;
        ASSERT_NEAR (audio.getSample (1, i), right[static_cast<size_t> (i)], 1.0 / 32768) << i;
    }

    // The parent folders do not exist, and WriteWav answers false instead of creating them.
    EXPECT_FALSE (rig.take.WriteWav (folder.GetChild ("missing/folder/take.wav"), rate));
}

TEST (RecorderTake, RecordingAndPlayingNeverAllocate)
{
    Rig rig;
    // Filled before the counting starts, so that the system block below has samples to take from
    // the ring.
    for (int i = 0; i < 1000; ++i)
        rig.ring.Push (0.1f);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        std::fill (rig.left.begin(), rig.left.end(), 0.1f);
        for (int i = 0; i < 50; ++i)
            rig.Run (RecorderTake::recordChain, true);
        rig.Run (RecorderTake::recordSystem, true);
        // A hundred blocks are more than the take holds, so playback also passes its end and the
        // silent block of the loop.
        for (int i = 0; i < 100; ++i)
            rig.Run (RecorderTake::recordChain, false);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (RecorderCaptureRing, HoldsAtMost99999AndDropsTheOldest)
{
    RecorderCaptureRing ring;
    // Pushes the values 0 to capacity + 9. One place stays unused, so capacity - 1 values remain
    // and the eleven oldest, 0 to 10, are gone: the first one popped is 11.
    for (int i = 0; i < RecorderCaptureRing::capacity + 10; ++i)
        ring.Push (static_cast<float> (i));
    float sample = -1;
    int popped = 0;
    float first = -1, last = -1;
    while (ring.Pop (sample))
    {
        if (popped++ == 0)
            first = sample;
        last = sample;
    }
    EXPECT_EQ (popped, RecorderCaptureRing::capacity - 1);
    EXPECT_EQ (first, 11.0f);
    EXPECT_EQ (last, static_cast<float> (RecorderCaptureRing::capacity + 9));
}

TEST (RecorderCaptureRing, AConsumerSeesTheProducersSamplesInOrderWhileItDropsTheOldest)
{
    RecorderCaptureRing ring;
    // Whole numbers up to 400000 are exact in a float, so comparing neighbours is reliable.
    constexpr int count = 400000;
    std::atomic<bool> done { false };
    std::thread producer ([&] {
        for (int i = 1; i <= count; ++i)
            ring.Push (static_cast<float> (i));
        done = true;
    });
    float previous = 0, sample = 0;
    bool ordered = true;
    for (;;)
    {
        // Read before draining, not after: samples pushed between the last Pop and a later look at
        // the flag would be missed. Once the flag was seen set, one more drain gets the rest.
        const bool finished = done.load();
        while (ring.Pop (sample))
        {
            // Gaps are allowed, since the ring drops old samples when the consumer falls behind; a
            // repeated or reordered sample is not.
            ordered = ordered && sample > previous;
            previous = sample;
        }
        if (finished)
            break;
    }
    producer.join();
    EXPECT_TRUE (ordered);
    // The newest sample must survive whatever was dropped, so the last one popped is the last one
    // pushed.
    EXPECT_EQ (previous, static_cast<float> (count));
}
