#include "interface/TavrelInterface.h"
#include "shell/EngineAudioDevices.h"
#include "shell/JuceStandaloneAudioSetup.h"
#include "shell/Ryn2AudioProcessor.h"

#include <gtest/gtest.h>

// This machine has no sound card: the standalone's device set-up still answers, with empty lists and no rate.
TEST (AudioDevicesShell, TheStandaloneSetupAnswersWithoutASoundCard)
{
    EXPECT_EQ (JuceStandaloneAudioSetup::FindStandaloneDeviceManager(), nullptr);

    juce::AudioDeviceManager manager;
    manager.initialise (1, 2, nullptr, true);
    JuceStandaloneAudioSetup setup (manager);
    const bool running = manager.getCurrentAudioDevice() != nullptr;
    for (const auto& name : setup.GetInputDeviceNames())
        EXPECT_FALSE (name.empty());
    if (! running)
    {
        EXPECT_EQ (setup.GetCurrentSampleRate(), 0);
        EXPECT_EQ (setup.GetCurrentBufferSize(), 0);
        EXPECT_EQ (setup.GetActiveInputChannels(), 0u);
    }
    // Asking for a device that is not there is answered with a text, never a crash.
    const auto answer = setup.Setup ("No such input", 1u, "No such output", 3u, 48000, 128);
    if (! running)
        EXPECT_FALSE (answer.empty());
    manager.closeAudioDevice();
}

TEST (AudioDevicesShell, APluginListsTheDedicatedInputsAndReportsWhatItCannotOpen)
{
    Ryn2AudioProcessor processor (Ryn2AudioProcessor::variantMono);
    EngineAudioDevices devices (processor.GetInterface());
    EXPECT_EQ (devices.GetStandaloneSetup(), nullptr);
    for (const auto& name : devices.GetDedicatedInputDeviceNames())
        EXPECT_FALSE (name.empty());
    EXPECT_FALSE (devices.MountDedicatedInputDevice ("No such device", 1u));
    EXPECT_TRUE (devices.GetDedicatedInputDeviceName().empty());
    EXPECT_EQ (devices.GetDedicatedInputChannels(), 0u);

    // A job posted after the editor went is dropped.
    bool ran = false;
    devices.Detach();
    devices.CallOnMessageThread ([&ran] { ran = true; });
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (ran);
}
