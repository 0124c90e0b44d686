#include "bench/plugin/PluginBenchEnvironment.h"
#include "bench/support/HopTimer.h"
#include "shell/Ryn2AudioProcessor.h"
#include "tests/support/MessagePump.h"
#include "tests/support/pluck/GuitarPhrases.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace
{
    constexpr int kRate = 48000;
    constexpr int kBlock = 128;

    // The whole default chain inside the plug-in: the processor with its start patch (the "Tavrel 3" tracker and the
    // "MIDI Output" to the host track) fed strummed open chords, one 128-frame host block at 48 kHz per iteration,
    // the recording played round and round. Live (argument 0), the blocks come at the pace of a sound card and the
    // tracker analyses on its own thread, so the block time is the audio thread's share; offline (argument 1), the
    // host renders and the tracker runs inside the block, so the block time is the whole chain's work. Reports the
    // mean and 99th percentile block time, the heap allocations per block, the share of a block's duration used
    // and the note-ons sent.
    void DefaultChainBlock (benchmark::State& state)
    {
        PluginBenchEnvironment::Ensure();
        const bool offline = state.range (0) != 0;
        const auto guitar = GuitarPhrases::OpenChords (kRate).mono;

        Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
        processor.setRateAndBufferSizeDetails (kRate, kBlock);
        processor.setNonRealtime (offline);
        processor.prepareToPlay (kRate, kBlock);
        auto& tavrelInterface = processor.GetInterface();
        if (! PumpMessagesUntil ([&] { return ! tavrelInterface.HasCommands(); }, 20000)
            || tavrelInterface.GetPlayer().GetSlotProcessor (1) == nullptr
            || tavrelInterface.GetPlayer().GetSlotProcessor (11) == nullptr)
        {
            state.SkipWithError ("the start patch did not load");
            return;
        }

        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        HopTimer timer;
        size_t position = 0;
        int noteOns = 0;
        const auto blockDuration = std::chrono::duration<double> ((double) kBlock / kRate);
        auto nextBlock = std::chrono::steady_clock::now();
        for (auto _ : state)
        {
            if (position + kBlock > guitar.size())
                position = 0;
            buffer.clear();
            buffer.copyFrom (0, 0, guitar.data() + position, kBlock);
            position += kBlock;
            midi.clear();
            if (! offline)
            {
                nextBlock += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
                std::this_thread::sleep_until (nextBlock);
            }
            const auto began = std::chrono::steady_clock::now();
            timer.Time ([&] { processor.processBlock (buffer, midi); });
            state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count());
            for (const auto event : midi)
                noteOns += event.getMessage().isNoteOn() ? 1 : 0;
        }
        timer.Report (state);
        state.counters["block_share"] = state.counters["mean_ns"] / (1.0e9 * kBlock / kRate);
        state.counters["note_ons"] = noteOns;
        processor.releaseResources();
    }
}

BENCHMARK (DefaultChainBlock)
    ->ArgName ("offline")
    ->Arg (0)
    ->Arg (1)
    ->UseManualTime()
    ->Iterations (2700)
    ->Unit (benchmark::kMicrosecond);
