#pragma once

#include "modules/midi/MidiDeviceService.h"

// The system's MIDI devices through JUCE (ALSA on Linux). A port hands its events through a lock-free ring to a
// sender thread, because a sequencer write may block.
class JuceMidiDeviceService final : public MidiDeviceService
{
public:
    // The devices live on the ALSA sequencer. A machine without its device files has no MIDI device to list or open,
    // and every attempt would only make ALSA print its complaint (once a second, as modules watch the device list),
    // so the service then asks nothing of ALSA.
    explicit JuceMidiDeviceService (juce::StringArray sequencerFiles = { "/dev/snd/seq", "/dev/aloadSEQ" });

    juce::Array<juce::MidiDeviceInfo> GetOutputDevices() override;
    std::unique_ptr<MidiOutputPort> OpenOutput (const juce::String& identifier) override;
    std::unique_ptr<MidiOutputPort> CreateVirtualOutput (const juce::String& name) override;
    juce::Array<juce::MidiDeviceInfo> GetInputDevices() override;
    std::unique_ptr<MidiInputPort> OpenInput (const juce::String& identifier, juce::MidiInputCallback* callback) override;

private:
    bool HasSequencer() const;

    juce::StringArray sequencerFiles;
};
