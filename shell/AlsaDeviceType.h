#pragma once

#include "shell/AlsaAudioDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

// The standalone's "ALSA" devices, listed and named as JUCE's own ALSA type lists them (so a saved set-up names the
// same device), each an AlsaAudioDevice. JUCE's ALSA thread waits up to two seconds for a playback stream and the
// sound server's plug-in, late by a block, can leave it waiting that long: the standalone's holder runs these instead.
class AlsaDeviceType final : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "ALSA";

    // Every device it makes tells the reporter when its streams go away and when they play again.
    explicit AlsaDeviceType (AlsaAudioDevice::Reporter reporter = {});
    ~AlsaDeviceType() override;

    // Puts this type in the place of JUCE's in the device manager; a device JUCE's had open is closed. Message thread.
    static void ReplaceJucesIn (juce::AudioDeviceManager& manager, AlsaAudioDevice::Reporter reporter);

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    // Lists a device ALSA's hints left out, when it opens for input or output.
    void AddWhenUsable (const juce::String& id, const juce::String& outputName, const juce::String& inputName);
    // Moves the device with the id to the front of both lists.
    void PutFirst (const juce::String& id);

    const AlsaAudioDevice::Reporter reporter;
    juce::StringArray inputNames, outputNames, inputIds, outputIds;
    bool scanned = false;
};
