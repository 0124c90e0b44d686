#pragma once

#include "ui/settings/StandaloneAudioSetup.h"

#include <juce_audio_devices/juce_audio_devices.h>

// The standalone's device set-up over the device manager of JUCE's standalone holder (ALSA or JACK).
class JuceStandaloneAudioSetup final : public StandaloneAudioSetup
{
public:
    explicit JuceStandaloneAudioSetup (juce::AudioDeviceManager& deviceManager) : manager (deviceManager) {}

    // The device manager of the standalone application's window; null outside the standalone. Message thread.
    static juce::AudioDeviceManager* FindStandaloneDeviceManager();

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
