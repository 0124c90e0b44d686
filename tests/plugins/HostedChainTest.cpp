/*
 * Checks a hosted VST3 instrument from end to end by rendering audio offline and measuring its
 * pitch. Both tests place a tracker in slot 1, let it send note 69 to a plug-in in another slot,
 * and expect about 440 Hz from the player's left channel. The first creates the plug-in straight
 * from its description and wires the slot by hand; the second scans a folder, then loads a patch
 * that names the plug-in by its path. Slots, ids and layout have to be in place before blocks are
 * rendered.
 */
#include "common/DataFolder.h"
#include "interface/PluginScanner.h"
#include "interface/TavrelInterface.h"
#include "modules/catalogue/CreateVST.h"
#include "modules/catalogue/ModuleCatalogue.h"
#include "state/ByteBuffer.h"
#include "tests/player/PlayerTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempFolder.h"
#include "shell/player/SkelmorRackBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
    constexpr int32_t rate = 48000;
    constexpr int32_t instrumentSlot = 8;
    constexpr int32_t instrumentHostId = 200;

    // Asks the VST3 format which types the bundle holds and takes the first. When nothing is found
    // the result is a default description with an empty fileOrIdentifier, which the caller has to
    // test for.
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
                // Linear interpolation places the crossing between two samples: -0.25 followed by
                // 0.75 gives -0.25 / -1.0, so 0.25 of a sample after i - 1. The divisor can't be
                // zero, because the earlier sample is strictly negative and the later one is not.
                const double at = (double) (i - 1) + samples[i - 1] / (double) (samples[i - 1] - samples[i]);
                if (first < 0.0)
                    first = at;
                last = at;
                ++crossings;
            }
        // N crossings enclose N - 1 periods: 441 crossings spread over 48000 samples give 440 Hz.
        // With fewer than two there is no span to divide by, so silence reports 0.
        return crossings < 2 ? 0.0 : (crossings - 1) * (double) rate / (last - first);
    }

    // The left channel of the player's output over the given blocks, after the first 20.
    std::vector<float> Play (SkelmorPlayer& player, int blocks)
    {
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
        for (int block = 0; block < blocks; ++block)
        {
            player.Process (input, output, -1, noControllers, nullptr, 0.0f, 0, rate, -1, -1, -1);
            // Leaves out the first 2560 samples, so the onset doesn't affect the measurement. Of
            // 200 blocks 180 remain, 23040 samples or 0.48 s, which is roughly 211 periods at 440
            // Hz.
            if (block >= 20)
                left.insert (left.end(), output.left, output.left + output.count);
        }
        return left;
    }
}

TEST (HostedChain, TheTestInstrumentInAChainSlotPlaysTheTrackersNote)
{
    const auto description = SineInstrument();
    ASSERT_TRUE (description.fileOrIdentifier.isNotEmpty()) << QUORVANE_SINE_INSTRUMENT_BUNDLE;

    // Declared before the interface that is given it, so it is destroyed after it.
    const SkelmorRackBuilder rack;
    TavrelInterface owner ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(),
                           rack);
    owner.GetEngine().processingSampleRate.store (rate);
    auto& player = *rack.player;

    FakeModuleAPI api;
    auto tracker = std::make_shared<SlotProcessor> (api, 101);
    // Note 69 is the A at 440 Hz in standard MIDI tuning, the pitch expected at the end.
    tracker->Adopt<TrackerModule>().notes = { { 1, 69.0f } };
    player.GetSlotInfo (1).slotIndex.store (1);
    player.GetSlotInfo (1).hostId.store (101);
    player.GetPluginManager (1).SetProcessor (tracker);

    std::shared_ptr<VSTHostProcessor> instrument;
    // An empty string means success; otherwise the assertion prints the returned error.
    ASSERT_EQ (CreateSharedProcessor (owner.GetModuleAPI(), owner.GetEngine(), description, instrument, LoadData(),
                                      instrumentSlot),
               juce::String());
    ASSERT_TRUE (instrument->HostsExternalPlugin());
    player.GetSlotInfo (instrumentSlot).slotIndex.store (instrumentSlot);
    player.GetSlotInfo (instrumentSlot).hostId.store (instrumentHostId);
    player.GetPluginManager (instrumentSlot).SetProcessor (instrument);

    RackLayoutNode root;
    // The layout refers to the instrument by host id 200, not by slot 8, so this has to match the
    // id stored in the slot info above.
    root.children.push_back ({ { { {}, instrumentHostId, 0 } }, 0, 0 });
    player.SetLayout (root);
    player.prepared.store (true);

    const auto left = Play (player, 200);
    ASSERT_FALSE (player.GetPluginManager (instrumentSlot).metUnprepared.load());
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.01f);
    EXPECT_NEAR (Frequency (left), 440.0, 1.0);
}

TEST (HostedChain, AScannedInstrumentLoadsFromAPatchByItsIdentifierAndSounds)
{
    TempFolder folder ("quorvane-scan");
    const auto bundle = folder.GetChild ("Sine Instrument.vst3");
    const auto built = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_SINE_INSTRUMENT_BUNDLE);
    ASSERT_TRUE (built.copyDirectoryTo (bundle));
    const auto identifier = bundle.getFullPathName();
    // Clears stored plug-in data before the interface is constructed, so results of an earlier run
    // can't make the first load succeed.
    juce::File (juce::String (ResolveDataFolder ("Plugins"))).deleteRecursively();

    const SkelmorRackBuilder rack;
    TavrelInterface owner ("Tavrel", "Tavrel 3", "3.0", juce::AudioProcessor::wrapperType_VST3, 0, juce::String(),
                           rack);
    owner.GetEngine().processingSampleRate.store (rate);
    auto& player = *rack.player;

    // The bundle's full path stands where the other entries have a module name, and host 6 is the
    // slot inspected after each load.
    const std::string text = "\"Sine\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                             "   host 5 : Chain\n   {\n   }\n"
                             "   host 6 : \"" + identifier.toStdString() + "\"\n   {\n   }\n}";
    ByteBuffer bytes;
    AppendBytes (bytes, text.data(), (int32_t) text.size());

    // Before a scan the catalogue does not know the plug-in, and nothing else does.
    juce::String error;
    owner.LoadPatchData (bytes, false, {}, error);
    EXPECT_TRUE (error.contains ("Could not load plugin: " + identifier)) << error;
    EXPECT_EQ (player.GetSlotProcessor (6), nullptr);

    PluginScanner::Settings settings;
    settings.folders.add (folder.GetFolder());
    settings.describer = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_PLUGIN_DESCRIBER);
    owner.pluginScanner = std::make_shared<PluginScanner> (false, settings, [] (const juce::String&) {});
    ASSERT_TRUE (owner.pluginScanner->startThread());
    // The interface's pump sees the scan finish and builds the catalogue.
    ASSERT_TRUE (PumpMessagesUntil ([&] { return owner.IsCatalogueBuilt(); }, 120000));
    // The count is exact, so it has to be updated when the set of catalogue entries changes.
    EXPECT_EQ (owner.GetCataloguePluginCount(), 13);
    // Relies on the scanned plug-in being the final entry of this list.
    const auto instruments = owner.GetEngine().knownPluginLists[CatalogueListIndex (1)].getTypes();
    EXPECT_EQ (instruments.getLast().fileOrIdentifier, identifier);
    EXPECT_EQ (instruments.getLast().name, "Sine Instrument");

    // Still holds the message from the failed load. The same bytes are loaded again, so the
    // finished scan is what makes the difference.
    error.clear();
    ASSERT_TRUE (owner.LoadPatchData (bytes, false, {}, error)) << error;
    EXPECT_TRUE (error.isEmpty()) << error;
    const auto instrument = player.GetSlotProcessor (6);
    ASSERT_NE (instrument, nullptr);
    EXPECT_TRUE (instrument->HostsExternalPlugin());
    EXPECT_EQ (instrument->GetDisplayName(), "Sine Instrument");
    EXPECT_EQ (player.GetSlotInfo (6).optionA, 1);
    EXPECT_EQ (player.GetSlotInfo (6).optionB, 1);

    // The patch has no tracker, so one is added by hand after loading, before the player is
    // prepared.
    FakeModuleAPI api;
    auto tracker = std::make_shared<SlotProcessor> (api, 101);
    tracker->Adopt<TrackerModule>().notes = { { 1, 69.0f } };
    player.GetSlotInfo (1).slotIndex.store (1);
    player.GetSlotInfo (1).hostId.store (101);
    player.GetPluginManager (1).SetProcessor (tracker);
    player.Prepare (rate);
    player.prepared.store (true);

    const auto left = Play (player, 200);
    EXPECT_GT (*std::max_element (left.begin(), left.end()), 0.01f);
    EXPECT_NEAR (Frequency (left), 440.0, 1.0);
}
