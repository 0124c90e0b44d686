#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
    juce::ComboBox* FindComboListing (juce::Component& parent, const juce::String& item)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* combo = dynamic_cast<juce::ComboBox*> (child))
                for (int i = 0; i < combo->getNumItems(); ++i)
                    if (combo->getItemText (i) == item)
                        return combo;
            if (auto* found = FindComboListing (*child, item))
                return found;
        }
        return nullptr;
    }
}

// The standalone's audio settings are JUCE's device selector over the device manager; this machine has no sound card,
// and both device types must still be offered, each open to a scan.
TEST (AudioDeviceSettings, OffersAlsaAndJackWithoutASoundCard)
{
    juce::AudioDeviceManager devices;
    // As the standalone asks: the mono guitar input and a stereo output, the default device if there is one.
    devices.initialise (1, 2, nullptr, true);

    juce::StringArray typeNames;
    for (auto* type : devices.getAvailableDeviceTypes())
    {
        typeNames.add (type->getTypeName());
        type->scanForDevices();
        EXPECT_GE (type->getDefaultDeviceIndex (false), -1) << type->getTypeName();
    }
    EXPECT_TRUE (typeNames.contains ("ALSA")) << typeNames.joinIntoString (", ");
    EXPECT_TRUE (typeNames.contains ("JACK")) << typeNames.joinIntoString (", ");

    juce::AudioDeviceSelectorComponent selector (devices, 0, 1, 0, 2, true, true, true, false);
    selector.setSize (500, 550);
    auto* typeList = FindComboListing (selector, "ALSA");
    ASSERT_NE (typeList, nullptr);
    EXPECT_EQ (FindComboListing (selector, "JACK"), typeList);
}
