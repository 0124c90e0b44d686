#include "shell/Ryn2AudioProcessor.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int hostBlock = 256;
    constexpr float amplitude = 0.5f;
    constexpr double frequency = 440.0;

    // The plug-in processor with a pass-through tracker and a rack of pass-through and probe modules.
    struct HostedRack
    {
        HostedRack()
        {
            processor.setRateAndBufferSizeDetails (rate, hostBlock);
            auto& player = processor.GetPlayer();
            const auto install = [&] (int32_t slot, int32_t hostId, auto* tag) {
                auto made = std::make_shared<SlotProcessor> (api, hostId);
                auto& module = made->template Adopt<std::remove_pointer_t<decltype (tag)>>();
                auto& info = player.GetSlotInfo (slot);
                info.slotIndex.store (slot);
                info.hostId.store (hostId);
                player.GetPluginManager (slot).SetProcessor (made);
                return &module;
            };
            install (1, 101, (TrackerModule*) nullptr);
            for (int32_t i = 0; i < 3; ++i)
                install (2 + i, 102 + i, (ScalingModule*) nullptr);
            probe = install (10, 110, (ProbeModule*) nullptr);

            RackLayoutNode root;
            root.children.push_back ({ { { {}, 102, 0 }, { {}, 103, 0 }, { {}, 110, 0 } }, 0, 0 });
            root.children.push_back ({ { { {}, 104, 0 } }, 0, 0 });
            player.SetLayout (root);
            processor.prepareToPlay (rate, hostBlock);
        }

        ~HostedRack() { processor.releaseResources(); }

        // Runs host blocks of a sine and keeps the left output.
        std::vector<float> Play (int blocks, const std::function<void (int)>& beforeBlock = {})
        {
            juce::AudioBuffer<float> buffer (2, hostBlock);
            std::vector<float> out;
            out.reserve ((size_t) (blocks * hostBlock));
            for (int b = 0; b < blocks; ++b)
            {
                if (beforeBlock)
                    beforeBlock (b);
                for (int i = 0; i < hostBlock; ++i)
                    buffer.setSample (0, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi
                                                                          * frequency * (double) position++ / rate));
                buffer.clear (1, 0, hostBlock);
                {
                    // Only the host's callback counts as the audio thread.
                    AudioThreadAllocations::ScopedAudioThread audioThread;
                    processor.processBlock (buffer, midi);
                }
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
            }
            return out;
        }

        FakeModuleAPI api;
        Ryn2AudioProcessor processor { Ryn2AudioProcessor::variantMono };
        ProbeModule* probe = nullptr;
        juce::MidiBuffer midi;
        int64_t position = 0;
    };

    double Rms (const std::vector<float>& samples, size_t from)
    {
        double sum = 0.0;
        for (size_t i = from; i < samples.size(); ++i)
            sum += (double) samples[i] * samples[i];
        return std::sqrt (sum / (double) (samples.size() - from));
    }

    float LargestStep (const std::vector<float>& samples)
    {
        float largest = 0.0f;
        for (size_t i = 1; i < samples.size(); ++i)
            largest = std::max (largest, std::abs (samples[i] - samples[i - 1]));
        return largest;
    }
}

TEST (PlayerEndToEnd, HostAudioRunsThroughTheChainsWithoutAllocating)
{
    HostedRack rack;
    EXPECT_TRUE (rack.processor.GetInterface().GetLogFile().loadFileAsString().contains ("Setup Skelmor Engine"));

    rack.Play (20);
    AudioThreadAllocations::Reset();
    const auto out = rack.Play (400);
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_GT (rack.probe->blocks, 400);
    EXPECT_EQ (rack.probe->layout, AudioBlock::mono);
    // The two parallel chains each carry the mono input, so the output is the sine at twice its level.
    EXPECT_NEAR (Rms (out, 1000), 2.0 * amplitude / std::sqrt (2.0), 0.02);
}

TEST (PlayerEndToEnd, PatchChangeFadesOutAndBackInWithoutClicks)
{
    HostedRack rack;
    auto& player = rack.processor.GetPlayer();
    rack.Play (20);

    // The interface's patch change: mute, replace the patch, publish, then ask for the fade-in.
    AudioThreadAllocations::Reset();
    const auto out = rack.Play (60, [&] (int block) {
        if (block == 10)
            player.muted.store (true);
        if (block == 30)
        {
            player.faded.store (true);
            player.muted.store (false);
        }
    });
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);

    // A sine at twice 0.5 and 440 Hz moves at most 0.058 per sample; a click would jump by up to 1.
    EXPECT_LT (LargestStep (out), 0.12f);
    // While muted the output is silent once the first muted block has decayed.
    float mutedPeak = 0.0f;
    for (size_t i = 20 * hostBlock; i < 30 * hostBlock; ++i)
        mutedPeak = std::max (mutedPeak, std::abs (out[i]));
    EXPECT_EQ (mutedPeak, 0.0f);
    EXPECT_NEAR (Rms (out, 45 * hostBlock), 2.0 * amplitude / std::sqrt (2.0), 0.02);
}
