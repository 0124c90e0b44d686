/*
 * Reads and changes the standalone application's audio devices through JUCE's device manager. The
 * static methods reach the manager and the input mute through JUCE's standalone holder, and do
 * nothing or return null when there is none. The getters ask the manager afresh on each call and
 * fall back to an empty list or zero without a device type or device. Setup turns the view's plain
 * values into a JUCE set-up and applies it in one step.
 */
#include "shell/JuceStandaloneAudioSetup.h"

#include "common/Utf8Text.h"

#include <juce_audio_utils/juce_audio_utils.h>

// The holder's look-up is compiled only where the standalone wrapper is built; this file is part of that build.
#ifndef JucePlugin_Build_Standalone
 #define JucePlugin_Build_Standalone 1
#endif
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cmath>

juce::AudioDeviceManager* JuceStandaloneAudioSetup::FindStandaloneDeviceManager()
{
    auto* holder = juce::StandalonePluginHolder::getInstance();
    return holder != nullptr ? &holder->deviceManager : nullptr;
}

void JuceStandaloneAudioSetup::ListenFromTheStart (juce::StandalonePluginHolder& holder)
{
    // The holder's own key for the mute: it writes it back whenever it saves its device state.
    static constexpr const char* muteKey = "shouldMuteInput";
    auto* settings = holder.settings.get();
    if (settings != nullptr && settings->containsKey (muteKey))
        return;
    // Without a settings file the input is still opened, but the choice is not stored.
    holder.getMuteInputValue().setValue (false);
    if (settings != nullptr)
        settings->setValue (muteKey, false);
}

void JuceStandaloneAudioSetup::ListenFromTheStart()
{
    if (auto* holder = juce::StandalonePluginHolder::getInstance())
        ListenFromTheStart (*holder);
}

std::vector<std::string> JuceStandaloneAudioSetup::DeviceNames (bool inputs)
{
    std::vector<std::string> names;
    // Lists the names of the current device type only, so switching between ALSA and JACK changes
    // the result.
    if (auto* type = manager.getCurrentDeviceTypeObject())
        for (const auto& name : type->getDeviceNames (inputs))
            names.push_back (name.toStdString());
    return names;
}

std::vector<std::string> JuceStandaloneAudioSetup::GetInputDeviceNames()
{
    return DeviceNames (true);
}

std::vector<std::string> JuceStandaloneAudioSetup::GetOutputDeviceNames()
{
    return DeviceNames (false);
}

std::string JuceStandaloneAudioSetup::GetCurrentInputDevice()
{
    return manager.getAudioDeviceSetup().inputDeviceName.toStdString();
}

std::string JuceStandaloneAudioSetup::GetCurrentOutputDevice()
{
    return manager.getAudioDeviceSetup().outputDeviceName.toStdString();
}

uint32_t JuceStandaloneAudioSetup::GetActiveInputChannels()
{
    auto* device = manager.getCurrentAudioDevice();
    // Channels 0 and 1 active give 3; a channel numbered 32 or higher does not fit the word and is
    // left out.
    return device != nullptr ? (uint32_t) device->getActiveInputChannels().getBitRangeAsInt (0, 32) : 0u;
}

uint32_t JuceStandaloneAudioSetup::GetActiveOutputChannels()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? (uint32_t) device->getActiveOutputChannels().getBitRangeAsInt (0, 32) : 0u;
}

int32_t JuceStandaloneAudioSetup::GetCurrentSampleRate()
{
    auto* device = manager.getCurrentAudioDevice();
    // JUCE reports the rate as a double, so it is rounded, not cut: 44099.9 becomes 44100.
    return device != nullptr ? (int32_t) std::lround (device->getCurrentSampleRate()) : 0;
}

int32_t JuceStandaloneAudioSetup::GetCurrentBufferSize()
{
    auto* device = manager.getCurrentAudioDevice();
    return device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
}

std::string JuceStandaloneAudioSetup::Setup (const std::string& inputDevice, uint32_t inputChannels,
                                             const std::string& outputDevice, uint32_t outputChannels,
                                             int32_t sampleRate, int32_t bufferSize)
{
    auto setup = manager.getAudioDeviceSetup();
    setup.inputDeviceName = TextFromUtf8 (inputDevice);
    setup.outputDeviceName = TextFromUtf8 (outputDevice);
    // Writing the range touches only bits 0 to 31, so without the clearing, higher channels of the
    // running set-up would stay selected.
    setup.inputChannels.clear();
    setup.inputChannels.setBitRangeAsInt (0, 32, inputChannels);
    setup.outputChannels.clear();
    setup.outputChannels.setBitRangeAsInt (0, 32, outputChannels);
    // With these flags left on, the manager would pick default channels and ignore the masks
    // above.
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.sampleRate = sampleRate;
    setup.bufferSize = bufferSize;
    // The manager keeps a device as it is for the set-up it runs, even one whose streams went away: that one is
    // opened afresh.
    if (auto* device = manager.getCurrentAudioDevice(); device != nullptr && ! device->isPlaying())
        manager.closeAudioDevice();
    // An empty result means success; otherwise it is JUCE's error text. The true marks the devices
    // as the user's explicit choice, which the manager keeps in its saved state.
    return manager.setAudioDeviceSetup (setup, true).toStdString();
}
