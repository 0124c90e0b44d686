#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

// An opened MIDI output: a system device or a virtual port.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;
    virtual juce::String GetName() const = 0;
    // Any thread, the audio thread included: never blocks or allocates; the port delivers the events soon after.
    virtual void Send (const juce::MidiBuffer& events) = 0;
};

// An opened MIDI input; it calls its callback on the platform's MIDI thread between Start and Stop.
class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;
    virtual juce::String GetName() const = 0;
    virtual void Start() = 0;
    // After Stop returns no further callback arrives.
    virtual void Stop() = 0;
};

// The platform's MIDI devices: listing and opening outputs and inputs by identifier and creating a virtual port.
// Message thread only.
class MidiDeviceService
{
public:
    virtual ~MidiDeviceService() = default;
    virtual juce::Array<juce::MidiDeviceInfo> GetInputDevices() { return {}; }
    // Null when the device cannot be opened. The callback's source argument may be null.
    virtual std::unique_ptr<MidiInputPort> OpenInput (const juce::String&, juce::MidiInputCallback*) { return nullptr; }
    virtual juce::Array<juce::MidiDeviceInfo> GetOutputDevices() = 0;
    // Null when the device cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> OpenOutput (const juce::String& identifier) = 0;
    // Null when the platform cannot create the port (for example without a MIDI sequencer).
    virtual std::unique_ptr<MidiOutputPort> CreateVirtualOutput (const juce::String& name) = 0;
};
