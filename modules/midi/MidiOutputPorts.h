#pragma once

#include "modules/midi/MidiDeviceService.h"

#include <map>
#include <memory>

// The outputs that all MIDI output modules share: the one virtual port, created on first use, and the opened
// system devices by identifier, so that modules choosing the same device share one open output. Message thread only.
class MidiOutputPorts
{
public:
    explicit MidiOutputPorts (MidiDeviceService& deviceService) : service (deviceService) {}

    // The system's ports, through JUCE.
    static MidiOutputPorts& Shared();

    MidiDeviceService& GetService() { return service; }

    // Erases every entry whose output is gone or whose device is no longer available.
    void Prune (const juce::Array<juce::MidiDeviceInfo>& available);
    // The live output for the identifier, or a newly opened one; null when it cannot be opened.
    std::shared_ptr<MidiOutputPort> Open (const juce::String& identifier);

    std::shared_ptr<MidiOutputPort> virtualOutput;

private:
    MidiDeviceService& service;
    std::map<juce::String, std::weak_ptr<MidiOutputPort>> opened;
};
