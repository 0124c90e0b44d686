/*
 * Feeds a tracker from an audio device instead of the host, with a scripted analysis in place of a
 * real one. Feed plays the device: its blocks are cut into hops of 128 samples and analysed within
 * the call, and the results queue up in the tracker. Collect plays the host: each Process call
 * takes from that queue and may swap the host's audio for the device's. Outside the stress test
 * both sides run in the test's own thread, so counts and order can be checked exactly. A tracker
 * has to be prepared and told the device rate before device blocks are analysed.
 */
#include "tests/tracker_bases/FakeTracker.h"

#include "shell/engine/SkelmorEngine.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
    struct DirectFixture : ::testing::Test
    {
        // The flag is static and so shared by all trackers. It is set before the test makes one
        // and cleared afterwards, or it would carry over into tests that start a worker without
        // this fixture.
        DirectFixture() { ThreadedSkelmorModule::forceNormalPriorityWorker.store (true); }
        ~DirectFixture() override { ThreadedSkelmorModule::forceNormalPriorityWorker.store (false); }

        // Prepare sets a host rate of 48000, then the device rate may move the tracker to another
        // mode. A device rate of 44100 gives unequal rates and 48000 equal ones, which decides
        // whether the host audio is kept or replaced. The tracker is a local of the test, so it
        // ends before api and engine do.
        std::unique_ptr<FakeDirectTracker> Make (int32_t channels, int32_t deviceRate)
        {
            auto tracker = std::make_unique<FakeDirectTracker> (api, engine, channels);
            tracker->Prepare (false, 48000, 128);
            tracker->DedicatedDeviceRateChanged (deviceRate);
            return tracker;
        }

        // One device frame of 128 samples per value, every channel holding value times (channel + 1).
        static void Feed (FakeDirectTracker& tracker, std::initializer_list<float> values, int32_t channels = 1,
                          int32_t rate = 44100)
        {
            for (const float v : values)
            {
                // These buffers end with each pass of the loop, so nothing may hold on to the
                // pointers once DedicatedAudioBlock has returned.
                std::vector<std::vector<float>> data ((size_t) channels, std::vector<float> (128));
                std::vector<const float*> pointers;
                for (int c = 0; c < channels; ++c)
                {
                    std::fill (data[(size_t) c].begin(), data[(size_t) c].end(), c == 0 ? v : v * (float) (c + 1));
                    pointers.push_back (data[(size_t) c].data());
                }
                tracker.DedicatedAudioBlock (rate, pointers.data(), channels, 128);
            }
        }

        SkelmorFrame* Collect (FakeDirectTracker& tracker)
        {
            // The host audio holds 5, a code below 10 that names no note. A note in the result
            // therefore comes from the device, and a 5 left in the block means that the host audio
            // was kept.
            FakeAnalysis::FillBlock (block, 5.0f);
            return tracker.Process (&block, nullptr, nullptr);
        }

        FakeModuleAPI api;
        SkelmorEngine engine;
        AudioBlock block;
    };
}

TEST_F (DirectFixture, DeviceRateDecidesTheMode)
{
    struct Case
    {
        int32_t deviceRate;
        int32_t mode;
        int32_t runningRate;
    };
    // At 44100 and 48000 the analysis runs at the device's own rate. For the other rates, 0
    // included, the worker takes over at the host rate of 48000.
    const Case cases[] = { { 44100, ThreadedSkelmorModule::dedicatedInputMode, 44100 },
                           { 48000, ThreadedSkelmorModule::dedicatedInputMode, 48000 },
                           { 96000, ThreadedSkelmorModule::workerMode, 48000 },
                           { 22050, ThreadedSkelmorModule::workerMode, 48000 },
                           { 0, ThreadedSkelmorModule::workerMode, 48000 } };
    for (const auto& c : cases)
    {
        auto tracker = Make (1, c.deviceRate);
        EXPECT_EQ (tracker->GetMode(), c.mode) << c.deviceRate;
        EXPECT_EQ (tracker->GetRunningRate(), c.runningRate) << c.deviceRate;
        EXPECT_EQ (tracker->configuredRate.load(), c.runningRate) << c.deviceRate;

        // The same notification again restarts nothing.
        const int configured = tracker->configureCount.load();
        tracker->DedicatedDeviceRateChanged (c.deviceRate);
        EXPECT_EQ (tracker->configureCount.load(), configured) << c.deviceRate;
    }

    // Without a device the engine answers 0 at attachment, and the worker runs on the host input.
    auto tracker = std::make_unique<FakeDirectTracker> (api, engine, 1);
    tracker->Prepare (false, 48000, 128);
    EXPECT_EQ (tracker->GetMode(), ThreadedSkelmorModule::workerMode);
    // A host block of 256 is not usable, so preparing with it stops a tracker that was running.
    tracker->Prepare (false, 48000, 256);
    EXPECT_EQ (tracker->GetMode(), ThreadedSkelmorModule::stoppedMode);
}

TEST_F (DirectFixture, DeviceBlocksOfAnyLengthAreCutIntoFrames)
{
    auto tracker = Make (1, 44100);
    std::vector<float> samples (300, 10.0f);
    const float* pointers[] = { samples.data() };

    // 300 samples make two frames of 128 and leave 44. Another 83 bring the rest to 127, one
    // short, and the single sample after that completes the third frame.
    tracker->DedicatedAudioBlock (44100, pointers, 1, 300);
    EXPECT_EQ (tracker->analyseCount.load(), 2);
    tracker->DedicatedAudioBlock (44100, pointers, 1, 83);
    EXPECT_EQ (tracker->analyseCount.load(), 2);
    tracker->DedicatedAudioBlock (44100, pointers, 1, 1);
    EXPECT_EQ (tracker->analyseCount.load(), 3);
    EXPECT_EQ (tracker->ResultsWaiting(), 3);

    // Another rate than the running one, and an empty block, analyse nothing.
    tracker->DedicatedAudioBlock (48000, pointers, 1, 300);
    tracker->DedicatedAudioBlock (44100, pointers, 1, 0);
    // Had the 300 samples at 48000 been taken, two more hops would show here.
    EXPECT_EQ (tracker->analyseCount.load(), 3);
}

TEST_F (DirectFixture, HopsDoNotDependOnTheDeviceBlockSize)
{
    // The first sample of frame k is 10 * (k + 1), the code that the analysis reads; the other
    // samples hold their own index. A first hop cut one sample late would start with 1 instead of
    // 10 and name no note.
    std::vector<float> signal (128 * 12);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = (float) (i % 128 == 0 ? 10 * (i / 128 + 1) : i);

    const auto hopsFor = [&] (int32_t blockSize)
    {
        auto tracker = Make (0, 44100);
        std::vector<int32_t> named;
        for (size_t offset = 0; offset < signal.size(); offset += (size_t) blockSize)
        {
            const float* pointers[] = { signal.data() + offset };
            // The last block is shorter when the size does not divide 1536: with 100 it holds 36
            // samples.
            const auto n = (int32_t) std::min<size_t> ((size_t) blockSize, signal.size() - offset);
            tracker->DedicatedAudioBlock (44100, pointers, 1, n);
        }
        // All twelve results are queued by now. Each names a different note, so each call hands
        // out exactly one.
        for (int i = 0; i < 12; ++i)
            named.push_back (FakeAnalysis::Named (*Collect (*tracker)));
        // Sample 127 of the last hop is sample 1535 of the signal, so the end of a hop is checked
        // as well as its start.
        EXPECT_FLOAT_EQ (tracker->lastHop[0][127], (float) (11 * 128 + 127)) << blockSize;
        return named;
    };

    // With 128 each device block is one whole frame, which makes this the case without any cutting
    // to compare the others with.
    const auto reference = hopsFor (128);
    ASSERT_EQ (reference.size(), 12u);
    EXPECT_EQ (reference.front(), 10);
    EXPECT_EQ (reference.back(), 120);
    for (const int32_t size : { 1, 37, 64, 100, 300, 512 })
        EXPECT_EQ (hopsFor (size), reference) << size;
}

TEST_F (DirectFixture, BurstDeliversEveryChangeOfNotesInOrder)
{
    auto tracker = Make (1, 44100);
    Feed (*tracker, { 90 });
    ASSERT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 90);

    // 10 and 11 share nid 1, so 11 gets no call of its own: three results take two calls. The call
    // after that finds nothing new, repeats 20 and ages it to 2.
    Feed (*tracker, { 10, 11, 20 });
    auto* out = Collect (*tracker);
    EXPECT_EQ (FakeAnalysis::Named (*out), 10);
    // The analysis wrote 999 into this field. The 1 is the tracker's own count, begun again
    // because the note changed from nid 9 to nid 1.
    EXPECT_EQ (out->voices[0].age, 1);
    out = Collect (*tracker);
    EXPECT_EQ (FakeAnalysis::Named (*out), 20);
    EXPECT_EQ (tracker->Pending(), 0);
    EXPECT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 20);
    EXPECT_EQ (tracker->outputFrame.voices[0].age, 2);
}

TEST_F (DirectFixture, MergeOverflowKeepsOnlyTheNewestResult)
{
    auto tracker = Make (1, 44100);
    std::vector<float> first, second;
    // The codes run from 1010 to 1160 and from 2010 to 2160 in steps of 10, so each result names a
    // different note.
    for (int i = 1; i <= 16; ++i)
    {
        first.push_back ((float) (100 + i) * 10.0f);
        second.push_back ((float) (200 + i) * 10.0f);
    }

    for (const float v : first)
        Feed (*tracker, { v });
    EXPECT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 1010);
    EXPECT_EQ (tracker->Pending(), 15);

    for (const float v : second)
        Feed (*tracker, { v });
    // 15 pending results and 16 new ones are too many to play out. The call drops all but the
    // last, 2160, and sets countdown to 100.
    auto* out = Collect (*tracker);
    EXPECT_EQ (FakeAnalysis::Named (*out), 2160);
    EXPECT_EQ (tracker->Pending(), 0);
    EXPECT_EQ (tracker->countdown.load(), 100);
    EXPECT_EQ (tracker->ResultsWaiting(), 0);

    // Below the limit a burst is played out one note set per block.
    Feed (*tracker, { 10, 20, 30 });
    EXPECT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 10);
    EXPECT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 20);
    EXPECT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 30);
    // Each host block takes one off countdown, and three calls have passed since it stood at 100.
    EXPECT_EQ (tracker->countdown.load(), 97);
}

TEST_F (DirectFixture, EqualRatesReplaceTheHostAudioInStepWithTheNotes)
{
    // Ten device channels into a mono tracker: the first six are summed (1+2+...+6 = 21 times the value).
    auto mono = Make (1, 48000);
    Feed (*mono, { 10 }, 10, 48000);
    auto* out = Collect (*mono);
    // All ten channels would have given 550, so 210 shows that the last four stay out of the sum.
    EXPECT_EQ (FakeAnalysis::Named (*out), 210);
    ASSERT_EQ (block.layout, AudioBlock::mono);
    EXPECT_FLOAT_EQ (block.monoPlane->samples[0], 210.0f);
    EXPECT_FLOAT_EQ (block.monoPlane->samples[127], 210.0f);

    // No result: silence in the channels of the last audio.
    Collect (*mono);
    ASSERT_EQ (block.layout, AudioBlock::mono);
    // The host's 5 is gone as well: a block without a result is silenced, not passed through.
    EXPECT_FLOAT_EQ (block.monoPlane->samples[0], 0.0f);

    // Without a queue the device's own channels come through.
    auto keep = Make (0, 48000);
    Feed (*keep, { 10 }, 2, 48000);
    Collect (*keep);
    ASSERT_EQ (block.layout, AudioBlock::stereo);
    EXPECT_FLOAT_EQ (block.stereoPlane->left[3], 10.0f);
    EXPECT_FLOAT_EQ (block.stereoPlane->right[3], 20.0f);
    // The host block is mono here, yet the silence comes out in stereo like the device audio
    // before it.
    FakeAnalysis::FillBlock (block, 5.0f);
    keep->Process (&block, nullptr, nullptr);
    ASSERT_EQ (block.layout, AudioBlock::stereo);
    EXPECT_FLOAT_EQ (block.stereoPlane->left[3], 0.0f);
    EXPECT_FLOAT_EQ (block.stereoPlane->right[3], 0.0f);

    // Eight device channels into an eight-channel tracker, one to one.
    auto hex = Make (8, 48000);
    Feed (*hex, { 10 }, 8, 48000);
    Collect (*hex);
    ASSERT_EQ (block.layout, AudioBlock::eightChannels);
    for (int c = 0; c < 8; ++c)
    {
        // Channels lie in pairs: channel 5 is the right side of pair 2 and must hold 60.
        const auto& pair = block.eightChannelPlane->pairs[c / 2];
        EXPECT_FLOAT_EQ ((c % 2 == 0 ? pair.left : pair.right)[5], 10.0f * (float) (c + 1)) << c;
    }
}

TEST_F (DirectFixture, DifferentRatesKeepTheHostAudio)
{
    auto tracker = Make (1, 44100);
    Feed (*tracker, { 10 }, 2);
    Collect (*tracker);
    ASSERT_EQ (block.layout, AudioBlock::mono);
    EXPECT_FLOAT_EQ (block.monoPlane->samples[0], 5.0f);
}

TEST_F (DirectFixture, StalledDeviceEndsTheNotesAfterSixteenBlocks)
{
    auto tracker = Make (1, 48000);
    Feed (*tracker, { 10 }, 1, 48000);
    ASSERT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 10);
    // The call above was the first of sixteen that return this note, and the loop makes the other
    // fifteen. The next one returns an empty frame and sets countdown to 100.
    for (int i = 1; i < 16; ++i)
        ASSERT_EQ (FakeAnalysis::Named (*Collect (*tracker)), 10) << i;
    EXPECT_EQ (Collect (*tracker)->count, 0);
    EXPECT_EQ (tracker->countdown.load(), 100);
}

TEST_F (DirectFixture, OfflineRenderingLeavesDedicatedInputAndAnalysesEachBlock)
{
    auto tracker = Make (1, 44100);
    engine.SetNonRealtime (true);
    // The engine tells its listener 0 while rendering offline.
    tracker->DedicatedDeviceRateChanged (0);
    EXPECT_EQ (tracker->GetMode(), ThreadedSkelmorModule::workerMode);

    // Offline, a call returns the result of the very block it was given, with no block of delay.
    for (const float v : { 10.0f, 20.0f, 20.0f, 30.0f })
    {
        FakeAnalysis::FillBlock (block, v);
        EXPECT_EQ (FakeAnalysis::Named (*tracker->Process (&block, nullptr, nullptr)), (int32_t) v);
    }
    engine.SetNonRealtime (false);
}

TEST_F (DirectFixture, DeviceThreadAndHostThreadAllocateNothing)
{
    auto tracker = Make (1, 48000);
    std::vector<float> samples (300, 10.0f);
    const float* pointers[] = { samples.data(), samples.data(), nullptr };

    // Filled once before the count is reset, so that whatever the block allocates on first use
    // stays out of it. Feed is no help here because it builds vectors for each frame.
    FakeAnalysis::FillBlock (block, 5.0f);
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (int i = 0; i < 20; ++i)
        {
            // 300 samples complete two or three hops per turn, with the rest carried over. The
            // null third pointer takes a missing device channel through the same path.
            tracker->DedicatedAudioBlock (48000, pointers, 3, 300);
            FakeAnalysis::FillBlock (block, 5.0f);
            tracker->Process (&block, nullptr, nullptr);
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST_F (DirectFixture, DeviceAndHostThreadsUnderStressKeepResultsInOrder)
{
    auto tracker = Make (1, 44100);
    std::atomic<bool> running { true };
    std::atomic<int> framesSent { 0 };

    // Each sample carries the code of its own 128-sample frame, 10 for the first and 20 for the
    // next, so codes never fall along the stream. Even if blocks are lost in a restart and hops
    // begin inside a frame, a later hop cannot name a smaller code.
    std::thread device ([&]
    {
        // The fixed seed repeats the block lengths from run to run; how the threads interleave
        // still varies.
        std::mt19937 random (7);
        std::vector<float> signal (4096);
        int frame = 0;
        int position = 0;
        while (running.load())
        {
            const int n = 1 + (int) (random() % 400);
            for (int i = 0; i < n; ++i, ++position)
            {
                if (position == 128)
                {
                    position = 0;
                    ++frame;
                    framesSent.store (frame);
                }
                signal[(size_t) i] = (float) (10 * (frame + 1));
            }
            const float* pointers[] = { signal.data() };
            tracker->DedicatedAudioBlock (44100, pointers, 1, n);
            std::this_thread::yield();
        }
    });
    std::thread reconfigure ([&]
    {
        for (int i = 0; i < 20 && running.load(); ++i)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            tracker->RequestReconfigure();
        }
    });

    // A loaded machine can starve this thread while the device thread runs ahead, so it keeps collecting until it
    // has seen a result, within a generous deadline.
    int32_t previous = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (framesSent.load() < 3000 || (previous == 0 && std::chrono::steady_clock::now() < deadline))
    {
        const int32_t named = FakeAnalysis::Named (*Collect (*tracker));
        // 0 means that no note is sounding, so it says nothing about order and is left out.
        if (named != 0)
        {
            EXPECT_GE (named, previous);
            previous = named;
        }
        std::this_thread::yield();
    }
    // Both threads use locals of this test by reference, so they must be joined before the tracker
    // goes.
    running.store (false);
    device.join();
    reconfigure.join();
    EXPECT_GT (previous, 0);
}
