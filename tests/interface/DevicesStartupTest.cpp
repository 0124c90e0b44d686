/*
 * Checks that a dedicated input recorded through DevicesFile is mounted when an interface sets up
 * its audio, and that a file without a usable device mounts nothing. The file has to be in the
 * data folder before SetupDedicatedAudio runs. A shared DeviceScript gives the fake device type
 * its names and lets the test look at the attempts to open a device.
 */
#include "common/DataFolder.h"
#include "tests/interface/InterfaceTestSupport.h"
#include "tests/support/FakeAudioDevice.h"
#include "ui/settings/DevicesFile.h"

#include <gtest/gtest.h>

// What the audio devices view records after an Apply, the next start mounts again: in a plug-in as in the standalone.
TEST (DevicesStartup, TheRecordedDedicatedInputIsMountedAgain)
{
    for (const int wrapper : { (int) juce::AudioProcessor::wrapperType_VST3, (int) juce::AudioProcessor::wrapperType_Standalone })
    {
        auto script = std::make_shared<DeviceScript>();
        // The quotes in the name must survive being written to the file and read back.
        script->names = { "USB \"Hex\" In" };
        ASSERT_TRUE (DevicesFile::Write ("USB \"Hex\" In", 255u).empty());

        auto tavrel = MakeInterface (wrapper);
        tavrel->SetupDedicatedAudio (std::make_unique<FakeDeviceType> (script));
        auto& engine = tavrel->GetEngine();
        EXPECT_EQ (engine.GetDedicatedInputDeviceName(), "USB \"Hex\" In");
        // The mask 255 has bits 0 to 7 set, so eight channels are expected.
        EXPECT_EQ (engine.GetDedicatedInputChannels().getBitRangeAsInt (0, 32), 255);
        engine.UnMountDedicatedInputDevice();
        EXPECT_EQ (engine.GetDedicatedInputChannels().getBitRangeAsInt (0, 32), 0);
    }
}

TEST (DevicesStartup, AFileWithoutADeviceMountsNothing)
{
    for (const std::string text : { std::string ("audio devices : Devices\n{\n}\n"), std::string ("{{{ broken"),
                                    std::string ("audio devices : Devices\n{\n   dedicated input device : \"Fake In\"\n"
                                                 "   dedicated input channels : 0\n}\n") })
    {
        ASSERT_TRUE (DataFolderFile (DevicesFile::path).replaceWithText (text));
        auto script = std::make_shared<DeviceScript>();
        auto tavrel = MakeInterface();
        tavrel->SetupDedicatedAudio (std::make_unique<FakeDeviceType> (script));
        EXPECT_TRUE (tavrel->GetEngine().GetDedicatedInputDeviceName().isEmpty()) << text;
        EXPECT_TRUE (script->openAttempts.empty()) << text;
    }
    // The data folder outlives this test, so the last text is removed from it.
    DataFolderFile (DevicesFile::path).deleteFile();
}
