/*
 * Processes sine blocks through a TubeAmpProcessor on one thread while the test thread writes
 * random tone values into its preamp. The audio thread fills, processes and checks each block
 * until it is told to stop; the threads signal each other through three atomics. The verdict is
 * read after the join, when no block is still in flight.
 */
#include "modules/effects/tubeamp/PreAmpModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/support/CabledModuleAPI.h"
#include "state/LoadData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

// The face hammers the tone knobs while the audio thread plays: each block sees one whole coefficient set, so the
// third-order stacks never go unstable. Runs under ThreadSanitizer.
TEST (TubeAmpThreadTest, ToneKnobsHammeredDuringAudioGiveNoNaN)
{
    CabledModuleAPI api (4);
    TubeAmpProcessor processor (api, 4, LoadData {});
    processor.PrepareModule (48000, 128);
    auto& amp = processor.GetPreAmp();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };
    std::thread audio ([&] {
        AudioBlock block (AudioBlock::stereo, 128);
        SkelmorFrame frame;
        bool extra = false;
        float phase = 0.0f;
        while (running.load())
        {
            auto* stereo = block.GetStereo();
            // The phase lives outside the block loop, so the sine runs on from block to block
            // without a jump. The input is written anew each time because the output lands in the
            // same buffer.
            for (int i = 0; i < 128; ++i, phase += 0.05f)
                stereo->left[i] = stereo->right[i] = 0.5f * std::sin (phase);
            processor.ProcessBlock (block, &frame, &extra);
            for (int i = 0; i < 128; ++i)
                if (! std::isfinite (stereo->left[i]) || ! std::isfinite (stereo->right[i]) || std::abs (stereo->left[i]) > 100.0f)
                    finite.store (false);
            blocks.fetch_add (1);
        }
    });

    std::mt19937 random (3);
    std::uniform_real_distribution<float> position (0.0f, 1.0f);
    // Counting finished blocks rather than time gives a slow machine the same 400 blocks of
    // overlap with the knob writes.
    while (blocks.load() < 400)
        for (int32_t index = PreAmpModule::bassParameter; index <= PreAmpModule::trebleParameter; ++index)
            amp.SetParameterValue (index, position (random));
    running.store (false);
    audio.join();
    EXPECT_TRUE (finite.load());
}
