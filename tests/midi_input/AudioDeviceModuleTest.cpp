/*
 * These tests drive an audio input module through a fake audio system and check the blocks it
 * hands to the chain. A test chooses a device, delivers samples as the device callback would, then
 * asks the module for blocks of 128 samples. The samples wait in a ring between the two steps, so
 * delivery has to come before the block that should contain them. Further tests cover the fallback
 * to host input, saved state, the ring's trimming of surplus audio, and the absence of allocations
 * on the audio path.
 */
#include "modules/framework/AudioBlock.h"
#include "modules/midi/AudioDeviceModule.h"
#include "modules/midi/MonoSkelmorSource.h"
#include "state/ByteBuffer.h"
#include "tests/midi_input/MidiInputFakes.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // The default 375 Hz at 48 kHz gives a period of 48000 / 375 = 128 samples, exactly one block.
    // The offset continues the phase, so Sine (64, 128) followed by Sine (64, 192) joins without a
    // jump.
    std::vector<float> Sine (int count, int offset, double frequency = 375.0, double rate = 48000.0)
    {
        std::vector<float> samples ((size_t) count);
        for (int i = 0; i < count; ++i)
            samples[(size_t) i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (offset + i) / rate));
        return samples;
    }

    // The module is declared last and therefore destroyed first, while the api and the fake system
    // it was built on still exist. The lambda captures this, so a rig must stay where it was
    // constructed.
    struct AudioRig
    {
        AudioRig()
        {
            module = std::make_unique<AudioDeviceModule> (api, nullptr, [this] { return system.MakeTypes(); });
            // The switch is set on the UI side and needs Publish before Process works with it.
            // Tests that write audioSources directly skip that step.
            StoreModulationValue (api.uiSources[AudioDeviceModule::enableParameter], 1.0f);
            api.Publish();
        }

        AudioBlock Block()
        {
            AudioBlock block (AudioBlock::mono, 128);
            SkelmorFrame frame;
            module->Process (&block, &frame, nullptr);
            return block;
        }

        InputModuleAPI api;
        FakeAudioSystem system;
        std::unique_ptr<AudioDeviceModule> module;
    };
}

TEST (AudioDeviceModule, SecondInterfaceFeedsTheChainBlock)
{
    AudioRig rig;
    EXPECT_EQ (rig.module->GetDeviceNames(), (std::vector<std::string> { "Main Audio Device", "USB Interface" }));
    rig.module->deviceSelector.DoAction (1);
    ASSERT_NE (rig.system.running, nullptr);
    EXPECT_EQ (rig.module->deviceSelector.Current(), 1);

    // One full period makes the RMS exact: the expected level is (-9.03 + 60) / 60, about 0.85.
    const auto first = Sine (128, 0);
    rig.system.Deliver (first);
    const auto block = rig.Block();
    ASSERT_EQ (block.layout, AudioBlock::mono);
    for (int i = 0; i < 128; ++i)
        ASSERT_FLOAT_EQ (block.monoPlane->samples[i], first[(size_t) i]) << i;
    // One whole period of a sine of amplitude 0.5: RMS -9.03 dB.
    EXPECT_NEAR (rig.module->GetLevel(), (20.0 * std::log10 (0.5 / std::sqrt (2.0)) + 60.0) / 60.0, 1e-3);

    // Underrun: silence, and the samples wait for the next block.
    rig.system.Deliver (Sine (64, 128));
    // Only 64 samples wait and 128 are needed, so the block is silent and nothing is consumed.
    EXPECT_EQ (rig.Block().monoPlane->samples[10], 0.0f);
    rig.system.Deliver (Sine (64, 192));
    const auto next = rig.Block();
    // The two halves now form one block, running from offset 128 to offset 255.
    EXPECT_FLOAT_EQ (next.monoPlane->samples[0], Sine (1, 128)[0]);
    EXPECT_FLOAT_EQ (next.monoPlane->samples[127], Sine (1, 255)[0]);

    // The second channel of the device.
    rig.module->channelSelector.DoAction (1);
    EXPECT_EQ (rig.api.inputChannel, 1);
    rig.system.Deliver (Sine (128, 0), 1);
    EXPECT_FLOAT_EQ (rig.Block().monoPlane->samples[5], first[5]);
}

TEST (AudioDeviceModule, UnusableDevicesLeaveTheHostInput)
{
    AudioRig rig;
    rig.api.hostInput = 0.25f;
    // At 44.1 kHz the device is created once but not left running; the chain's tests run at 48
    // kHz.
    rig.system.rate = 44100.0;
    rig.module->SetAudioInputDevice ("USB Interface");
    EXPECT_EQ (rig.system.running, nullptr);
    EXPECT_EQ (rig.system.created, 1);

    rig.system.rate = 48000.0;
    // The right rate alone is not enough: a device without inputs does not run either.
    rig.system.inputChannels = 0;
    rig.module->SetAudioInputDevice ("USB Interface");
    EXPECT_EQ (rig.system.running, nullptr);

    // Host input scaled by 4 g squared: gain 0.75 gives 2.25.
    StoreModulationValue (rig.api.audioSources[AudioDeviceModule::gainParameter], 0.75f);
    EXPECT_FLOAT_EQ (rig.Block().monoPlane->samples[3], 0.25f * 2.25f);

    // Switched off: silence and level 0.
    StoreModulationValue (rig.api.audioSources[AudioDeviceModule::enableParameter], 0.0f);
    EXPECT_EQ (rig.Block().monoPlane->samples[3], 0.0f);
    EXPECT_EQ (rig.module->GetLevel(), 0.0f);
}

TEST (AudioDeviceModule, OneChannelDeviceOpensChannelZeroOnly)
{
    AudioRig rig;
    rig.system.inputChannels = 1;
    rig.module->SetAudioInputDevice ("USB Interface");
    ASSERT_NE (rig.system.running, nullptr);
    EXPECT_EQ (rig.system.ActiveInputs(), 1);
    // Selecting a channel that the device lacks gives silence, not a copy of channel 0.
    rig.module->SetChannel (1);
    rig.system.Deliver (Sine (128, 0));
    EXPECT_EQ (rig.Block().monoPlane->samples[7], 0.0f);

    // Going back to the main entry stops the running device.
    rig.module->SetAudioInputDevice ("Main Audio Device");
    EXPECT_EQ (rig.system.running, nullptr);
}

TEST (AudioDeviceModule, StateRestoresDeviceChannelAndGain)
{
    std::string saved;
    {
        // The first rig is gone before the state is read, so what follows can come only from the
        // saved text.
        AudioRig rig;
        rig.module->SetAudioInputDevice ("USB Interface");
        rig.module->SetChannel (1);
        StoreModulationValue (rig.api.uiSources[AudioDeviceModule::gainParameter], 0.75f);
        ByteBuffer writer;
        rig.module->SaveSettings (writer);
        int32_t depth = 0;
        saved = FormatIndentedText (writer, depth);
    }
    const ParsedState parsed (saved);
    ASSERT_NE (parsed.root, nullptr);

    InputModuleAPI api;
    FakeAudioSystem system;
    // The constructor itself applies the state; no selection call follows.
    AudioDeviceModule module (api, &parsed.data, [&system] { return system.MakeTypes(); });
    EXPECT_EQ (module.GetRunningDeviceName(), "USB Interface");
    EXPECT_EQ (module.channelSelector.Current(), 1);
    EXPECT_NEAR (StoredModulationValue (api.uiSources[AudioDeviceModule::gainParameter]), 0.75f, 1e-6f);
}

TEST (MonoSkelmorSource, TrimsOnlyASteadySurplusInWholeBlocks)
{
    const struct
    {
        // A surplus of 300 loses one whole block of 128 and leaves 172, while 200 is more than one
        // block yet stays untouched.
        int surplus;
        int expectedLeft;
    } cases[] = { { 300, 300 - 128 }, { 200, 200 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        MonoSkelmorSource ring;
        std::vector<float> input (1024);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = (float) i;
        std::vector<float> block (128);
        float written = 0.0f;
        auto feed = [&] (int count)
        {
            std::vector<float> chunk ((size_t) count);
            for (auto& sample : chunk)
                sample = written++;
            ring.AppendSamples (chunk.data(), count);
        };
        feed (c.surplus);
        for (int i = 0; i < 20; ++i)
        {
            // Each round adds and removes 128 samples, so the surplus stays constant. It must
            // survive 20 reads before the next one may trim it.
            feed (128);
            ASSERT_TRUE (ring.ReadBlock (block.data(), 128));
            ASSERT_EQ (ring.GetWaiting(), c.surplus);
        }
        // For a surplus of 300, 300 + 21 * 128 = 2988 samples have been written by now. With 172
        // left waiting, the block must end at sample 2987 - 172 = 2815, so the trim drops old
        // audio and not new.
        feed (128);
        ASSERT_TRUE (ring.ReadBlock (block.data(), 128));
        EXPECT_EQ (ring.GetWaiting(), c.expectedLeft) << c.surplus;
        // The block holds the newest audio read.
        EXPECT_EQ (block[127], written - 1 - (float) ring.GetWaiting()) << c.surplus;
    }
}

TEST (AudioDeviceModule, AudioPathAllocatesNothing)
{
    AudioRig rig;
    rig.module->SetAudioInputDevice ("USB Interface");
    AudioBlock block (AudioBlock::mono, 128);
    SkelmorFrame frame;
    // A first block runs before counting starts, which keeps one-time setup out of the
    // measurement.
    rig.module->Process (&block, &frame, nullptr);
    // 256 samples cover both measured blocks. They are built and delivered before the reset
    // because Sine allocates its vector.
    rig.system.Deliver (Sine (256, 0));
    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audio;
        rig.module->Process (&block, &frame, nullptr);
        rig.module->Process (&block, &frame, nullptr);
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
}
