/*
 * Drives a tuner, a latency meter and a string detector block by block with the same voice frames
 * and a 48 kHz tone. One test runs them on a single thread under an allocation counter, with
 * learning started and stopped inside the counted stretch. The other keeps processing on a second
 * thread while the main thread draws, clicks and reads values from the same objects, and joins
 * that thread before the closing checks.
 */
#include "trackers/modules/LatencyMeasureModule.h"
#include "trackers/modules/PolyTunerModule.h"
#include "trackers/modules/StringDetectionModule.h"

#include "tests/support/AudioThreadAllocations.h"
#include "tests/tracker_tools/ToolTestSupport.h"
#include "ui/views/MouseState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
    constexpr int32_t toolRate = 48000;

    // Frames of a small performance: a note every 20 blocks on the low E string, each held for 30 blocks, so that
    // starts, takeovers and endings all occur.
    void PerformanceFrame (SkelmorFrame& frame, int32_t block)
    {
        frame.count = 0;
        // Only the latest start and the one before it can still sound, so a frame gets at most two
        // voices. Block 25 yields start 0 (key 40, age 26) and start 20 (key 41, age 6); by block
        // 35 the first has ended.
        for (int32_t start = block - block % 20 - 20; start <= block; start += 20)
            if (start >= 0 && block - start < 30)
            {
                const int32_t key = 40 + (start / 20) % 5;
                frame.voices[frame.count++] = TestVoice (start + 1, key, (float) key, 40.0f + (float) (start % 60),
                                                         block - start + 1);
            }
    }
}

TEST (TrackerTools, ProcessAllocatesNothingOnTheAudioThread)
{
    ToolTestAPI api;
    api.recordLog = false;
    PolyTunerModule tuner (api);
    LatencyMeasureModule meter (api);
    StringDetectionModule detector (api);
    meter.Prepare (false, toolRate, 128);
    detector.Prepare (false, toolRate, 128);

    const auto tone = HarmonicTone (toolRate, 42.0, 1.0, 0.0);
    auto frame = std::make_unique<SkelmorFrame>();
    std::vector<AudioBlock> blocks;
    // Built before counting starts, so that the blocks' own storage is not charged to the audio
    // thread.
    for (size_t b = 0; b < 200; ++b)
        blocks.push_back (MonoBlock (tone, (b % 300) * 128, 128));

    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        for (int32_t b = 0; b < 200; ++b)
        {
            PerformanceFrame (*frame, b);
            tuner.Process (&blocks[(size_t) b], frame.get(), nullptr);
            meter.Process (&blocks[(size_t) b], frame.get(), nullptr);
            detector.Process (&blocks[(size_t) b], frame.get(), nullptr);
            if (b == 100)
                detector.StartLearning (0);
            if (b == 150)
                detector.StopLearning();
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}

TEST (TrackerTools, FacesReadWhileTheAudioThreadWrites)
{
    ToolTestAPI api;
    // Log appends to a plain vector without a lock, so recording stays off while two threads use
    // modules that share this api.
    api.recordLog = false;
    PolyTunerModule tuner (api);
    LatencyMeasureModule meter (api);
    StringDetectionModule detector (api);
    meter.Prepare (false, toolRate, 128);
    detector.Prepare (false, toolRate, 128);
    const auto tone = HarmonicTone (toolRate, 42.0, 1.0, 0.0);

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        auto frame = std::make_unique<SkelmorFrame>();
        for (int32_t b = 0; running.load(); ++b)
        {
            PerformanceFrame (*frame, b % 400);
            auto block = MonoBlock (tone, (size_t) (b % 300) * 128, 128);
            tuner.Process (&block, frame.get(), nullptr);
            meter.Process (&block, frame.get(), nullptr);
            detector.Process (&block, frame.get(), nullptr);
        }
    });

    FakeRenderLoop loop;
    const Sprite face { 0.0f, 0.0f, 240.0f, 600.0f };
    MouseState mouse;
    mouse.x = 100;
    mouse.y = 250;
    float seen = 0.0f;
    for (int frame = 0; frame < 300; ++frame)
    {
        mouse.clicked = frame % 10 == 0 ? 1 : 0;
        mouse.pressed = frame % 50 == 0 ? 1 : 0;
        for (auto& layer : loop.layers)
            layer.clear();
        detector.Render (face, mouse, loop);
        meter.Render (face, mouse, loop);
        tuner.DrawOverlay (face, mouse, loop);
        // Summing keeps the reads in use, and a NaN among them would fail the closing comparison
        // with 0.
        for (int32_t i = 0; i < 2 * LatencyMeasureModule::historyLength; ++i)
            seen += meter.GetDisplayValue (i);
        std::this_thread::yield();
    }
    // The thread's lambda holds references to these locals, so it has to end before they go;
    // destroying a std::thread that is still joinable would terminate the program.
    running.store (false);
    audio.join();

    // The last click sequence leaves learning on or off; a final stop always ends it.
    detector.StopLearning();
    EXPECT_EQ (detector.GetLearnString(), -1);
    EXPECT_GE (seen, 0.0f);
}
