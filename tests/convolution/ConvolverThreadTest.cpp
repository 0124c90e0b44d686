/*
 * Runs a long stereo response on a thread marked as the audio thread and checks that processing
 * blocks there allocates nothing.
 */
#include "modules/effects/convolution/ConvolverProcessor.h"

#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

// The audio thread and the convolvers' workers meet here; this runs under ThreadSanitizer.
TEST (ConvolverThreadTest, LongResponseRunsItsTailOnTheWorkersWithoutAllocating)
{
    juce::AudioBuffer<float> response (2, 130560);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < response.getNumSamples(); ++i)
            response.setSample (c, i, std::sin (0.01f * static_cast<float> (i * (c + 1))) * std::exp (-4.0f * static_cast<float> (i) / 130560.0f));

    // Each round builds a new processor and plays 200, 400 or 600 blocks, so teardown meets the
    // workers at different points.
    for (int round = 0; round < 3; ++round)
    {
        auto processor = std::make_shared<ConvolverProcessor> (&response, 44100);
        processor->setPlayConfigDetails (2, 2, 44100.0, 128);
        processor->prepareToPlay (44100.0, 128);
        ASSERT_EQ (processor->ConvolverCount(), 2u);

        // Starts at -1, so a thread that never stored its count would fail the check.
        int64_t allocations = -1;
        std::thread audio ([&] {
            juce::AudioBuffer<float> block (2, 128);
            juce::MidiBuffer midi;
            // The buffers above are made before counting begins, so their allocations are left
            // out.
            AudioThreadAllocations::ScopedAudioThread marker;
            AudioThreadAllocations::Reset();
            for (int b = 0; b < 200 * (round + 1); ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 128; ++i)
                        block.setSample (c, i, (b * 128 + i) % 50 == 0 ? 1.0f : 0.0f);
                processor->processBlock (block, midi);
            }
            allocations = AudioThreadAllocations::Count();
        });
        // The join makes the thread's count visible here before it is read.
        audio.join();
        EXPECT_EQ (allocations, 0);
    }
}
