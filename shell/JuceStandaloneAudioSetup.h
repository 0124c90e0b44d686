#pragma once

#include "ui/settings/StandaloneAudioSetup.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace juce
{
    class StandalonePluginHolder;
}

// The standalone's device set-up over the device manager of JUCE's standalone holder (ALSA or JACK).
class JuceStandaloneAudioSetup final : public StandaloneAudioSetup
{
public:
    explicit JuceStandaloneAudioSetup (juce::AudioDeviceManager& deviceManager) : manager (deviceManager) {}

    // The device manager of the standalone application's window; null outside the standalone. Message thread.
    static juce::AudioDeviceManager* FindStandaloneDeviceManager();
    // JUCE's holder mutes the input of a processor that also plays out, for fear of a feedback loop, until the user
    // unmutes it in the audio settings; a guitar-to-MIDI program listens from its first start. The input is opened
    // unless the holder's settings keep a choice of the user's, which then stands. Message thread.
    static void ListenFromTheStart (juce::StandalonePluginHolder& holder);
    static void ListenFromTheStart();

    std::vector<std::string> GetInputDeviceNames() override;
    std::vector<std::string> GetOutputDeviceNames() override;
    std::string GetCurrentInputDevice() override;
    std::string GetCurrentOutputDevice() override;
    uint32_t GetActiveInputChannels() override;
    uint32_t GetActiveOutputChannels() override;
    int32_t GetCurrentSampleRate() override;
    int32_t GetCurrentBufferSize() override;
    std::string Setup (const std::string& inputDevice, uint32_t inputChannels, const std::string& outputDevice,
                       uint32_t outputChannels, int32_t sampleRate, int32_t bufferSize) override;

private:
    std::vector<std::string> DeviceNames (bool inputs);

    juce::AudioDeviceManager& manager;
};
