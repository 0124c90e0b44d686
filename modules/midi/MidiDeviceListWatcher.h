#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>

// Tells its owner on the message thread when the list of MIDI devices changes, by polling the list about once a
// second and comparing the identifiers. Ends with its owner.
class MidiDeviceListWatcher final : private juce::Timer
{
public:
    using ListDevices = std::function<juce::Array<juce::MidiDeviceInfo>()>;

    MidiDeviceListWatcher (ListDevices listDevices, std::function<void()> changed, int intervalMilliseconds = 1000);
    ~MidiDeviceListWatcher() override;

    // One poll now; answers whether the list changed.
    bool Poll();

private:
    void timerCallback() override { Poll(); }

    ListDevices list;
    std::function<void()> onChange;
    juce::StringArray identifiers;
};
