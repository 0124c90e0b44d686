#include "interface/TavrelInterface.h"
#include "modules/catalogue/CreateVST.h"
#include "tests/player/PlayerTestSupport.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
    constexpr int32_t rate = 48000;
    constexpr int32_t instrumentSlot = 8;
    constexpr int32_t instrumentHostId = 200;

    juce::PluginDescription SineInstrument()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found,
                                    std::filesystem::weakly_canonical (QUORVANE_SINE_INSTRUMENT_BUNDLE).string());
        return found.isEmpty() ? juce::PluginDescription() : *found[0];
    }

    // Rising zero crossings per second, from the first to the last crossing.
    double Frequency (const std::vector<float>& samples)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t i = 1; i < samples.size(); ++i)
            if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            {
                const double at = (double) (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);
                if (first < 0.0)
                    first = at;
                last = at;
                ++crossings;
            }
        return crossings < 2 ? 0.0 : (crossings - 1) * (double) rate / (last - first);
    }
}

TEST (HostedChain, TheTestInstrumentInAChainSlotPlaysTheTrackersNote)
{
    const auto description = SineInstrument();
    ASSERT_TRUE (description.fileOrIdentifier.isNotEmpty()) << QUORVANE_SINE_INSTRUMENT_BUNDLE;

    const SkelmorRackBuilder rack;
    TavrelInterface owner ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(),
                           rack);
    owner.GetEngine().processingSampleRate.store (rate);
    auto& player = *rack.player;

    FakeModuleAPI api;
    auto tracker = std::make_shared<SlotProcessor> (api, 101);
    tracker->Adopt<TrackerModule>().notes = { { 1, 69.0f } };
    player.GetSlotInfo (1).slotIndex.store (1);
    player.GetSlotInfo (1).hostId.store (101);
    player.GetPluginManager (1).SetProcessor (tracker);

    std::shared_ptr<VSTHostProcessor> instrument;
    ASSERT_EQ (CreateSharedProcessor (owner.GetModuleAPI(), owner.GetEngine(), description, instrument, LoadData(),
                                      instrumentSlot),
               juce::String());
    ASSERT_TRUE (instrument->HostsExternalPlugin());
    player.GetSlotInfo (instrumentSlot).slotIndex.store (instrumentSlot);
    player.GetSlotInfo (instrumentSlot).hostId.store (instrumentHostId);
    player.GetPluginManager (instrumentSlot).SetProcessor (instrument);

    RackLayoutNode root;
    root.children.push_back ({ { { {}, instrumentHostId, 0 } }, 0, 0 });
    player.SetLayout (root);
    player.prepared.store (true);

    AudioBlock input;
    input.count = 128;
    input.GetMono()->count = 128;
    input.GetStereo()->count = 128;
    input.EightChannelPlane();
    input.layout = AudioBlock::mono;
    StereoBuffer output;
    output.count = 128;
    Processor2::ControlChanges noControllers;

    std::vector<float> left;
    for (int block = 0; block < 200; ++block)
    {
        player.Process (input, output, -1, noControllers, nullptr, 0.0f, 0, rate, -1, -1, -1);
        if (block >= 20)
            left.insert (left.end(), output.left, output.left + output.count);
    }
    ASSERT_FALSE (player.GetPluginManager (instrumentSlot).metUnprepared.load());
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.01f);
    EXPECT_NEAR (Frequency (left), 440.0, 1.0);
}
