// The latency the plug-in tells its host while a host's thread prepares it again and again and the rack's own latency
// changes under the message thread's timer: the figure told last is the one that plays.
#include "shell/Ryn2AudioProcessor.h"
#include "tests/bridge/ToneFit.h"
#include "tests/shell/ExamplePatchPlayer.h"
#include "tests/support/TempFolder.h"
#include "tools/offline_host/PatchState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;

    // What a host hears of the latency: the figure the processor holds when it says its latency changed.
    struct ToldLatency final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                told.store (processor->getLatencySamples());
        }
        std::atomic<int> told { -1 };
    };

    // A timer of the test's own on the message thread, to know that the processor's 200 ms timer has had its turns.
    struct Ticks final : juce::Timer
    {
        void timerCallback() override { ++count; }
        std::atomic<int> count { 0 };
    };

    // The frames by which a 100 Hz tone comes out of the processor late, offline, from the phase of its output.
    double PlayedDelay (Ryn2AudioProcessor& processor, int hostBlock)
    {
        constexpr double hertz = 100.0;
        const int frames = (int) rate / 2 / hostBlock * hostBlock;
        std::vector<float> output;
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        processor.setNonRealtime (true);
        for (int at = 0; at < frames; at += hostBlock)
        {
            buffer.clear();
            for (int i = 0; i < hostBlock; ++i)
                buffer.setSample (0, i, (float) (0.3 * std::cos (2.0 * std::numbers::pi * hertz * (at + i) / rate)));
            midi.clear();
            processor.processBlock (buffer, midi);
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
        }
        const int settle = (int) rate / 4;
        const double cycles = hertz / rate;
        const auto fit = ToneFit::Of (std::span<const float> (output.data() + settle, (size_t) (frames - settle)),
                                      std::array { cycles });
        EXPECT_LT (fit.ResidualDecibels(), -60.0);
        return std::fmod (DelayOfPhase (fit.phase[0], cycles) + settle, 1.0 / cycles);
    }
}

TEST (LatencyReport, TheFigureToldLastIsTheOnePlayedWhilePreparesAndRackChangesMeet)
{
    const TempFolder folder;
    const auto throughPatch = folder.GetChild ("through.patch");
    ASSERT_TRUE (throughPatch.replaceWithText ("\"through\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                               "   host 1 : Tavrel 3\n   {\n   }\n   host 5 : Chain\n   {\n   }\n}\n"));
    juce::String error;
    const auto amp = PatchFileAsStateChunk (juce::File (QUORVANE_EXAMPLE_PATCHES "/effects/neuralamp.patch"), error);
    ASSERT_FALSE (amp.isEmpty()) << error;
    const auto through = PatchFileAsStateChunk (throughPatch, error);
    ASSERT_FALSE (through.isEmpty()) << error;

    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    ToldLatency told;
    processor.addListener (&told);
    ASSERT_TRUE (LoadExamplePatch (processor, amp, false, rate, 512));

    // A host thread prepares at block sizes that change the amp's blocks in flight, while the message thread swaps
    // the rack between the amp and a pass-through and the processor's timer tells what the rack changed.
    std::atomic<bool> preparing { true };
    std::thread host ([&] {
        for (int i = 0; preparing.load(); ++i)
            processor.prepareToPlay (rate, std::array { 128, 512, 1024, 256 }[(size_t) i % 4]);
    });
    for (int swap = 0; swap < 12; ++swap)
    {
        const auto& chunk = swap % 2 == 0 ? amp : through;
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        auto& tavrel = processor.GetInterface();
        EXPECT_TRUE (PumpMessagesUntil ([&] { return ! tavrel.HasCommands() && tavrel.hostPatchPending.load() == 0; },
                                        60000));
    }
    preparing.store (false);
    host.join();

    // The last prepare and the last rack: the pass-through, late by the bridge's hold-back alone.
    constexpr int hostBlock = 512;
    processor.prepareToPlay (rate, hostBlock);
    Ticks ticks;
    ticks.startTimer (200);
    ASSERT_TRUE (PumpMessagesUntil ([&] { return ticks.count.load() >= 3; }, 60000));
    ticks.stopTimer();

    const int latency = processor.getLatencySamples();
    EXPECT_EQ (told.told.load(), latency);
    EXPECT_LT (std::abs (PlayedDelay (processor, hostBlock) - latency), 0.5) << "told " << latency;
    processor.removeListener (&told);
    processor.releaseResources();
}
