/*
 * Measures what the bridge between host blocks and the engine's internal blocks costs, with a
 * pass-through sink standing in for the engine. One benchmark streams sine blocks through
 * processBlock over many sizes and rates; the other compares the first processed block after a
 * bypass with an ordinary one. Both prepare the bridge first, refill their input before each call
 * and read the clock only around the call, handing the time to the library as manual time.
 */
#include "shell/bridge/HostBlockBridge.h"
#include "tests/bridge/PassThroughSink.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace
{
    // Arguments: stage factor, host block size, whether the engine runs at the other internal rate (so the sinc
    // resamplers run), input channels. Reports the time per host frame and the slowest single host block, since
    // the work bursts in the blocks that complete an internal block.
    void HostBlocks (benchmark::State& state)
    {
        const int factor = (int) state.range (0);
        const int blockSize = (int) state.range (1);
        const bool resampling = state.range (2) != 0;
        const int inputChannels = (int) state.range (3);

        PassThroughSink sink;
        // Each host rate here is a multiple of 48000, so a sink fixed at 44100 differs from it at
        // any factor.
        sink.fixedProcessingRate = resampling ? 44100 : 0;
        // Atomics can't be copied, so the bridge has to work on these very arrays. They, the sink
        // and the lock are declared before it and therefore outlive it.
        std::array<std::atomic<bool>, 9> changed {};
        std::array<std::atomic<float>, 9> values {};
        juce::CriticalSection callbackLock;
        HostBlockBridge bridge (sink, { changed, values }, callbackLock, false);
        bridge.prepareToPlay (48000.0 * factor, blockSize);

        HostBlockBridge::HostLayout layout;
        layout.numInputBuses = 1;
        layout.inputBusChannels[0] = inputChannels;
        layout.totalInputChannels = inputChannels;
        layout.totalOutputChannels = 2;

        // The output is stereo and shares the buffer with the input, so a mono input still needs
        // two channels; eight inputs need eight.
        const int bufferChannels = std::max (inputChannels, 2);
        std::vector<std::vector<float>> signal ((size_t) bufferChannels, std::vector<float> ((size_t) blockSize));
        std::vector<float*> pointers;
        for (auto& channel : signal)
            pointers.push_back (channel.data());

        juce::MidiBuffer midi;
        // Reserved up front so that the MIDI buffer need not grow inside a timed call.
        midi.ensureSize (8192);
        double phase = 0.0;
        double worst = 0.0;
        double total = 0.0;
        long long frames = 0;

        for (auto _ : state)
        {
            // The audio buffer below only points at this storage, and processing writes its output
            // there, so the input is made anew for each block.
            for (auto& channel : signal)
                for (auto& s : channel)
                    s = (float) std::sin (phase += 0.01);

            juce::AudioBuffer<float> buffer (pointers.data(), bufferChannels, blockSize);
            midi.clear();

            const auto start = std::chrono::steady_clock::now();
            bridge.processBlock (buffer, midi, layout);
            const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

            state.SetIterationTime (seconds);
            worst = std::max (worst, seconds);
            total += seconds;
            frames += blockSize;
        }

        // Frames are counted at the host rate, so the time available for each shrinks with the
        // factor: about 20833 ns at factor 1, 1302 ns at 16.
        state.counters["ns_per_frame"] = frames > 0 ? total * 1e9 / (double) frames : 0.0;
        state.counters["worst_block_us"] = worst * 1e6;
        state.counters["internal_blocks"] = sink.blocks;
    }
}

// A block of 100 frames does not divide evenly into powers of two, unlike the other sizes. The
// lists give 4 x 4 x 2 x 2 = 64 runs.
BENCHMARK (HostBlocks)
    ->ArgNames ({ "factor", "block", "resample", "inputs" })
    ->ArgsProduct ({ { 1, 2, 4, 16 }, { 32, 100, 512, 4096 }, { 0, 1 }, { 1, 8 } })
    ->UseManualTime();

namespace
{
    // Takes a copy because nth_element reorders it; the caller's samples stay in order. An even
    // count gives the upper of the two middle values, so 1, 2, 3, 4 gives 3.
    double Median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;
        std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
        return values[values.size() / 2];
    }

    // Arguments: stage factor, host block size, offline. Eight mono buses at 48 kHz times the factor; each iteration
    // plays processed blocks, a bypass long enough for the hand-over to finish, and times the first processed block
    // after it (the iteration's time) beside the processed block before the bypass, which any block is.
    void FirstBlockAfterBypass (benchmark::State& state)
    {
        const int factor = (int) state.range (0);
        const int blockSize = (int) state.range (1);
        const bool offline = state.range (2) != 0;

        PassThroughSink sink;
        std::array<std::atomic<bool>, 9> changed {};
        std::array<std::atomic<float>, 9> values {};
        juce::CriticalSection callbackLock;
        HostBlockBridge bridge (sink, { changed, values }, callbackLock, false);
        bridge.setNonRealtime (offline);
        bridge.prepareToPlay (48000.0 * factor, blockSize);
        // The latency is asked for only after the offline mode and prepareToPlay have set the
        // bridge up.
        bridge.SetBypassDelay (bridge.GetLatency());

        HostBlockBridge::HostLayout layout;
        layout.numInputBuses = 8;
        layout.inputBusChannels.fill (1);
        layout.totalInputChannels = 8;
        layout.totalOutputChannels = 2;

        std::vector<std::vector<float>> signal (8, std::vector<float> ((size_t) blockSize));
        std::vector<float*> pointers;
        for (auto& channel : signal)
            pointers.push_back (channel.data());
        juce::MidiBuffer midi;
        midi.ensureSize (8192);
        double phase = 0.0;
        // Plays one block and returns its seconds. The sine runs on from call to call, through
        // bypassed blocks too, and is generated before the clock starts.
        const auto play = [&] (bool bypassed) {
            for (auto& channel : signal)
                for (auto& s : channel)
                    s = (float) std::sin (phase += 0.01);
            juce::AudioBuffer<float> buffer (pointers.data(), 8, blockSize);
            midi.clear();
            const auto start = std::chrono::steady_clock::now();
            if (bypassed)
                bridge.processBlockBypassed (buffer, midi, layout);
            else
                bridge.processBlock (buffer, midi, layout);
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        };

        // Host blocks needed to cover 128 frames times the factor, rounded up, plus one to spare.
        // Factor 16 with blocks of 128 gives 16 + 1 = 17; factor 1 with blocks of 2048 gives 1 + 1
        // = 2.
        const int handOverBlocks = (128 * factor + blockSize - 1) / blockSize + 1;
        std::vector<double> first, any;
        for (auto _ : state)
        {
            double before = 0.0;
            // Only the eighth block's time is kept; the seven before it put distance between it
            // and the previous iteration's bypass.
            for (int b = 0; b < 8; ++b)
                before = play (false);
            for (int b = 0; b < handOverBlocks; ++b)
                play (true);
            const double after = play (false);
            state.SetIterationTime (after);
            first.push_back (after);
            any.push_back (before);
        }

        // The medians show the usual cost, the maxima below the worst one, which a single
        // interruption by the system can raise.
        state.counters["first_after_bypass_us"] = Median (first) * 1e6;
        state.counters["any_block_us"] = Median (any) * 1e6;
        state.counters["first_worst_us"] = *std::max_element (first.begin(), first.end()) * 1e6;
        state.counters["any_worst_us"] = *std::max_element (any.begin(), any.end()) * 1e6;
    }
}

BENCHMARK (FirstBlockAfterBypass)
    ->ArgNames ({ "factor", "block", "offline" })
    ->ArgsProduct ({ { 1, 4, 16 }, { 128, 2048 }, { 0, 1 } })
    ->UseManualTime();
