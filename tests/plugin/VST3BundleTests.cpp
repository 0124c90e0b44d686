#include "tests/support/MessagePump.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    juce::File PreferencesFile()
    {
        return juce::File (juce::SystemStats::getEnvironmentVariable ("QUORVANE_DATA_DIR", {}))
            .getChildFile ("Preferences/tavrel 3.txt");
    }

    class VST3Bundle : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            formats.addFormat (new juce::VST3PluginFormat());
            PreferencesFile().deleteFile();
        }

        void TearDown() override
        {
            PreferencesFile().deleteFile();
            PumpMessages (50);
        }

        std::unique_ptr<juce::AudioPluginInstance> Load (double rate, int block)
        {
            juce::OwnedArray<juce::PluginDescription> descriptions;
            const auto bundle = juce::File::getCurrentWorkingDirectory().getChildFile (QUORVANE_VST3_BUNDLE);
            formats.getFormat (0)->findAllTypesForFile (descriptions, bundle.getFullPathName());
            if (descriptions.isEmpty())
                return nullptr;
            juce::String error;
            auto plugin = formats.createPluginInstance (*descriptions[0], rate, block, error);
            EXPECT_TRUE (error.isEmpty()) << error;
            return plugin;
        }

        juce::AudioPluginFormatManager formats;
    };
}

TEST_F (VST3Bundle, LoadsWithItsBusesAndPatchBayParameters)
{
    auto plugin = Load (96000.0, 100);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Tavrel 3");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());

    // The wrapper adds its own bypass and controller parameters, so look the nine up by name.
    for (int i = 1; i <= 9; ++i)
    {
        const juce::String name = "Patch Bay " + juce::String (i);
        bool found = false;
        for (auto* parameter : plugin->getParameters())
            found = found || parameter->getName (128) == name;
        EXPECT_TRUE (found) << name;
    }
}

TEST_F (VST3Bundle, ProcessesOddBlocksAtHighRatesAndRestoresItsState)
{
    auto plugin = Load (96000.0, 100);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (96000.0, 100);

    juce::AudioBuffer<float> buffer (2, 100);
    juce::MidiBuffer midi;
    for (int block = 0; block < 960; ++block)
    {
        for (int i = 0; i < 100; ++i)
            buffer.setSample (0, i, 0.5f * std::sin ((float) (block * 100 + i) * 0.03f));
        plugin->processBlock (buffer, midi);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 100; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
    }
    plugin->releaseResources();

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    auto second = Load (96000.0, 100);
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock restored;
    second->getStateInformation (restored);
    EXPECT_EQ (restored, state);
}

TEST_F (VST3Bundle, ForcedInputLayoutsComeFromThePreferences)
{
    struct Case { const char* value; int inputChannels; int inputBuses; };
    for (const auto& c : { Case { "enabled", 8, 1 }, Case { "busses", 8, 8 }, Case { "octophonic", 8, 1 },
                           Case { "Enabled", 1, 1 } })
    {
        ASSERT_TRUE (PreferencesFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (PreferencesFile().replaceWithText (juce::String ("tavrel 3 : Tavrel 3\n{\n   forcehex : ") + c.value
                                                       + "\n}\n"));
        auto plugin = Load (48000.0, 128);
        ASSERT_NE (plugin, nullptr) << c.value;
        plugin->enableAllBuses();
        EXPECT_EQ (plugin->getTotalNumInputChannels(), c.inputChannels) << c.value;
        EXPECT_EQ (plugin->getBusCount (true), c.inputBuses) << c.value;
    }
}
