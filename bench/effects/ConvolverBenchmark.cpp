#include "dsp/convolution/PartitionedConvolver.h"
#include "modules/effects/convolution/ConvolverProcessor.h"

#include "bench/support/HopTimer.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace
{
    constexpr int longestResponse = 130560;

    juce::AudioBuffer<float> LongStereoResponse()
    {
        juce::AudioBuffer<float> response (2, longestResponse);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < longestResponse; ++i)
                response.setSample (c, i, std::sin (0.37f * static_cast<float> (i) * static_cast<float> (c + 1))
                                              * std::exp (-5.0f * static_cast<float> (i) / longestResponse));
        return response;
    }

    // 128-frame blocks paced at 44.1 kHz, so that the workers meet the audio side as they would in a live engine.
    // misses counts the tail blocks that played without their late part because a worker was late.
    void ConvolverStereoBlockPaced (benchmark::State& state)
    {
        const auto response = LongStereoResponse();
        ConvolverProcessor processor (&response, 44100);
        processor.setPlayConfigDetails (2, 2, 44100.0, 128);
        processor.prepareToPlay (44100.0, 128);
        juce::AudioBuffer<float> block (2, 128);
        juce::MidiBuffer midi;
        const auto period = std::chrono::nanoseconds (128LL * 1000000000LL / 44100);
        auto next = std::chrono::steady_clock::now();
        float phase = 0.0f;
        HopTimer timer;
        for (auto _ : state)
        {
            for (int i = 0; i < 128; ++i, phase += 0.06f)
                block.setSample (0, i, 0.3f * std::sin (phase)), block.setSample (1, i, 0.2f * std::sin (phase * 1.5f));
            timer.Time ([&] { processor.processBlock (block, midi); });
            next += period;
            std::this_thread::sleep_until (next);
        }
        timer.Report (state);
        state.counters["misses"] = static_cast<double> (processor.Misses());
    }

    // What one worker computes per 8192 input samples for the longest response: the partitions beyond the first
    // two tail blocks.
    void ConvolverWorkerTailBlock (benchmark::State& state)
    {
        const auto response = LongStereoResponse();
        PartitionedConvolver tail;
        tail.Init (8192, response.getReadPointer (0) + 2 * 8192, longestResponse - 2 * 8192);
        std::vector<float> input (8192), output (8192);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = std::sin (0.01f * static_cast<float> (i));
        for (auto _ : state)
        {
            tail.Process (input.data(), output.data(), input.size());
            benchmark::DoNotOptimize (output.data());
        }
    }

    // Building and preparing a processor (two convolvers, their workers and every partition spectrum): the work a
    // module does off the audio thread before it hands a new response over.
    void ConvolverPreparation (benchmark::State& state)
    {
        const auto response = LongStereoResponse();
        for (auto _ : state)
        {
            auto processor = std::make_unique<ConvolverProcessor> (&response, 44100);
            processor->setPlayConfigDetails (2, 2, 44100.0, 128);
            processor->prepareToPlay (44100.0, 128);
            benchmark::DoNotOptimize (processor.get());
        }
    }
}

BENCHMARK (ConvolverStereoBlockPaced)->Iterations (1500)->UseRealTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (ConvolverWorkerTailBlock)->Unit (benchmark::kMicrosecond);
BENCHMARK (ConvolverPreparation)->Unit (benchmark::kMillisecond);
