#include "modules/media/SFZSamplerModule.h"

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/support/EngineModuleAPI.h"
#include "tests/support/ModuleStateText.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace
{
    constexpr int host = 4;

    struct EngineAPI : EngineModuleAPI
    {
        explicit EngineAPI (int rate = 48000) : EngineModuleAPI (host, rate) {}
    };

    class SFZSamplerModuleTest : public ::testing::Test
    {
    protected:
        SFZSamplerModuleTest()
        {
            for (const int key : { 48, 60 })
                Tone ("piano" + std::to_string (key) + ".wav", key);
            bank = folder.GetChild ("Piano.sfz").getFullPathName().toStdString();
            folder.GetChild ("Piano.sfz").replaceWithText ("<group> group_label=Steinway V2\n"
                                                          "<region> sample=piano48.wav pitch_keycenter=48 lovel=1 hivel=127\n"
                                                          "<region> sample=piano60.wav pitch_keycenter=60 lovel=1 hivel=127\n"
                                                          "<group> group_label=Felt\n"
                                                          "<region> sample=piano60.wav pitch_keycenter=60 lovel=1 hivel=127\n"
                                                          "<group> group_label=Broken\n"
                                                          "<region> sample=gone.wav pitch_keycenter=60\n");
        }

        void Tone (const std::string& name, int key)
        {
            const juce::File file = folder.GetChild (name);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 16, {}, 0));
            juce::AudioBuffer<float> buffer (1, 48000);
            const double f = 440.0 * std::pow (2.0, (key - 69) / 12.0);
            for (int i = 0; i < 48000; ++i)
                buffer.setSample (0, i, (float) (0.5 * std::sin (2.0 * std::numbers::pi * f * i / 48000.0)));
            writer->writeFromAudioSampleBuffer (buffer, 0, 48000);
        }

        TempFolder folder;
        std::string bank;
        EngineAPI api;
    };
}

TEST_F (SFZSamplerModuleTest, ABankPlaysItsFirstGroupAndSavesTheLayers)
{
    SFZSamplerModule module (api, bank, {});
    ASSERT_EQ (module.Bank().size(), 3u);
    ASSERT_NE (module.LayerGroup (0), nullptr);
    EXPECT_EQ (module.LayerGroup (0)->name, "Steinway V2");
    EXPECT_TRUE (api.messages.empty());

    auto& strike = module.GetLayer (0).strikeSelector;
    EXPECT_EQ (strike.ItemText (0), "ANY STRIKE");
    EXPECT_EQ (strike.ItemText (9), "STRIKE > 90");
    EXPECT_EQ (module.GetLayer (0).fadeInSelector.ItemText (9), "FADE-IN AT 90 MS");
    EXPECT_EQ (module.GetLayer (0).fadeOutSelector.ItemText (9), "FADE-OUT AT 90 MS");
    EXPECT_EQ (module.GetLayer (0).fadeOutSelector.ItemText (0), "FADE-OUT AT 0 MS");
    EXPECT_EQ (strike.Current(), 0);
    strike.DoAction (4);
    EXPECT_EQ (strike.Current(), 4);

    const std::string text = SavedModuleText (module);
    EXPECT_NE (text.find ("layer0 :\n{\n   group : \"Steinway V2\"\n   strike : 40 .. 128\n}\n"), std::string::npos) << text;
    EXPECT_NE (text.find ("file : "), std::string::npos);
    for (const char* key : { "enable", "gain", "strike", "pressure", "brightness", "glide" })
        EXPECT_NE (text.find (std::string ("\n") + key + " : "), std::string::npos) << key;
    EXPECT_EQ (text.find ("layer1"), std::string::npos);

    module.GetLayer (0).strikeThreshold = 1;
    EXPECT_EQ (SavedModuleText (module).find ("strike : 1"), std::string::npos);
}

TEST_F (SFZSamplerModuleTest, TheGroupReelListsTheBankAfterADash)
{
    SFZSamplerModule module (api, bank, {});
    auto& reel = module.GetLayer (1).groupSelector;
    EXPECT_EQ (reel.Count(), 4);
    EXPECT_EQ (reel.ItemText (0), "-");
    EXPECT_EQ (reel.ItemText (2), "Felt");
    EXPECT_EQ (reel.Current(), 0);
    reel.DoAction (2);
    ASSERT_NE (module.LayerGroup (1), nullptr);
    EXPECT_EQ (reel.Current(), 2);
    reel.DoAction (3);
    EXPECT_EQ (module.LayerGroup (1)->name, "Felt") << "a group naming a missing file leaves the layer";
    reel.DoAction (0);
    EXPECT_EQ (module.LayerGroup (1), nullptr);

    EXPECT_TRUE (reel.HandleClick());
    EXPECT_EQ (module.FocusedLayer(), 1);
}

TEST_F (SFZSamplerModuleTest, SavedLayersComeBackFromTheStateText)
{
    struct Case
    {
        std::string lines;
        const char* layerOne;
        int32_t threshold;
    };
    const Case cases[] = {
        { "layer1 :\n{\ngroup : \"Felt\"\nstrike : 40 .. 128\n}\n", "Felt", 40 },
        { "layer1 :\n{\ngroup : Felt\nstrike : 0 .. 128\n}\n", nullptr, 1 },
        { "layer1 :\n{\ngroup : \"Nowhere\"\nstrike : 129 .. 128\n}\n", nullptr, 1 },
    };
    for (const Case& c : cases)
    {
        const SavedModuleState state (host, "Sampler", "file : \"" + bank + "\"\n" + c.lines);
        SFZSamplerModule module (api, "", state.data);
        ASSERT_EQ (module.Bank().size(), 3u) << c.lines;
        EXPECT_EQ (module.LayerGroup (0), nullptr) << "a state names every layer it plays";
        if (c.layerOne != nullptr)
        {
            ASSERT_NE (module.LayerGroup (1), nullptr) << c.lines;
            EXPECT_EQ (module.LayerGroup (1)->name, c.layerOne);
        }
        else
        {
            EXPECT_EQ (module.LayerGroup (1), nullptr) << c.lines;
        }
        EXPECT_EQ (module.GetLayer (1).strikeThreshold, c.threshold) << c.lines;
    }
}

// A factory path with a state that names no file: the bank comes from the path, the layers from the state.
TEST_F (SFZSamplerModuleTest, APathWithAStateOfLayersReadsTheBankOnce)
{
    const SavedModuleState state (host, "Sampler", "layer2 :\n{\ngroup : \"Felt\"\n}\n");
    SFZSamplerModule module (api, bank, state.data);
    ASSERT_EQ (module.Bank().size(), 3u);
    EXPECT_EQ (module.LayerGroup (0), nullptr);
    ASSERT_NE (module.LayerGroup (2), nullptr);
    EXPECT_EQ (module.LayerGroup (2)->name, "Felt");
    EXPECT_EQ (module.BankPath(), bank);
}

TEST_F (SFZSamplerModuleTest, AVanishedBankOrAMissingSampleIsToldAndChangesNothing)
{
    const SavedModuleState state (host, "Sampler", "file : \"" + folder.GetChild ("Gone.sfz").getFullPathName().toStdString() + "\"\ngain : 0.9\n");
    SFZSamplerModule vanished (api, "", state.data);
    EXPECT_FALSE (vanished.LoadState (state.data));
    EXPECT_TRUE (vanished.Bank().empty());
    EXPECT_EQ (vanished.GetParameterValue (SFZSamplerModule::gainKnob, false), 0.5f);

    folder.GetChild ("Broken.sfz").replaceWithText ("<group> group_label=Only\n<region> sample=missing.wav pitch_keycenter=60\n");
    SFZSamplerModule broken (api, folder.GetChild ("Broken.sfz").getFullPathName().toStdString(), {});
    ASSERT_FALSE (api.messages.empty());
    EXPECT_EQ (api.messages.back(), "Error loading sampler");

    // A further bank replaces the first.
    SFZSamplerModule module (api, bank, {});
    module.Prepare (true, 48000, 128);
    module.LoadFile (folder.GetChild ("Broken.sfz").getFullPathName().toStdString());
    ASSERT_EQ (module.Bank().size(), 1u);
    EXPECT_EQ (module.Bank()[0].name, "Only");
    EXPECT_EQ (module.LayerGroup (0), nullptr);
}

TEST_F (SFZSamplerModuleTest, LoadFileWaitsForTheEngineRate)
{
    EngineAPI idle (0);
    SFZSamplerModule module (idle, "", {});
    module.LoadFile (bank);
    EXPECT_TRUE (module.Bank().empty());
    module.Prepare (true, 44100, 128);
    module.LoadFile (bank);
    ASSERT_NE (module.LayerGroup (0), nullptr);
    EXPECT_EQ (module.LayerGroup (0)->regions[0].sampleRate, 44100.0f);
    EXPECT_EQ (module.BankPath(), bank);
}

TEST_F (SFZSamplerModuleTest, TheModulePlaysTrackedNotesAtTheGainOfItsKnob)
{
    SamplerProcessor processor (api, host, {}, juce::String (bank));
    auto& module = processor.GetSampler();
    module.Prepare (true, 48000, 128);
    ASSERT_NE (module.audioSources, nullptr);
    StoreModulationValue (module.audioSources[SFZSamplerModule::pressureKnob], 1.0f);
    StoreModulationValue (module.audioSources[SFZSamplerModule::strikeKnob], 0.8f);
    const auto level = [&] (float gain)
    {
        StoreModulationValue (module.audioSources[SFZSamplerModule::gainKnob], gain);
        module.Prepare (true, 48000, 128);
        SkelmorFrame frame;
        frame.count = 1;
        InitVoice (frame.voices[0], 11, 60, false, 0, 60.0f, 0.9f, 0.5f);
        double sum = 0.0;
        for (int b = 0; b < 40; ++b)
        {
            AudioBlock block (AudioBlock::stereo, 128);
            module.Process (&block, &frame, nullptr);
            ++frame.voices[0].age;
            if (b >= 20)
                for (int m = 0; m < 128; ++m)
                    sum += (double) block.stereoPlane->left[m] * block.stereoPlane->left[m];
        }
        return 10.0 * std::log10 (sum);
    };
    const double middle = level (0.5f);

    // Switched off, the block passes unchanged.
    StoreModulationValue (module.audioSources[SFZSamplerModule::enableSwitch], 0.0f);
    AudioBlock block (AudioBlock::stereo, 128);
    block.GetStereo()->left[5] = 0.25f;
    SkelmorFrame frame;
    frame.count = 1;
    InitVoice (frame.voices[0], 12, 60, false, 0, 60.0f, 0.9f, 0.5f);
    module.Process (&block, &frame, nullptr);
    EXPECT_EQ (block.stereoPlane->left[5], 0.25f);
    EXPECT_EQ (block.stereoPlane->left[6], 0.0f);
    StoreModulationValue (module.audioSources[SFZSamplerModule::enableSwitch], 1.0f);
    EXPECT_GT (middle, -60.0);
    EXPECT_NEAR (level (1.0f) - middle, 10.0, 0.01);
    EXPECT_NEAR (level (0.0f) - middle, -10.0, 0.01);
}

TEST_F (SFZSamplerModuleTest, FlacBanksTravelInsideThePatchBelowThirtyMegabytes)
{
    const juce::File flac = folder.GetChild ("Strings.flac");
    {
        juce::FlacAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (new juce::FileOutputStream (flac), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (1, 200000);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.3f * (float) std::sin (0.01 * i));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    const juce::File huge = folder.GetChild ("Huge.flac");
    ASSERT_TRUE (huge.replaceWithData (std::string (30000000, 'x').data(), 30000000));

    struct Case
    {
        juce::File bank;
        bool embedded;
    };
    for (const Case& c : { Case { flac, true }, Case { juce::File (bank), false }, Case { huge, false } })
    {
        SFZSamplerModule module (api, c.bank.getFullPathName().toStdString(), {});
        ArchiveFileTree archive;
        ByteBuffer writer;
        ASSERT_TRUE (module.SaveState (writer, &archive, true));
        int32_t depth = 0;
        const std::string text = FormatIndentedText (writer, depth);
        std::vector<std::string> entries;
        archive.ListFiles (entries, true, {});
        EXPECT_EQ (entries.size(), c.embedded ? 1u : 0u) << c.bank.getFileName();
        EXPECT_EQ (text.find (c.bank.getFullPathName().toStdString()) == std::string::npos, c.embedded) << text;
    }
}
