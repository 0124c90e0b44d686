#pragma once

#include "modules/midi/MidiDeviceService.h"
#include "shell/engine/SkelmorEngine.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/midi/MidiTestSupport.h"

#include <map>
#include <memory>
#include <vector>

// A module API whose parameter tables are real, so a module's knob sources can be set.
class SourceModuleAPI : public FakeModuleAPI
{
public:
    ModulationSource* GetParameterSources (int) override { return table; }
    ModulationSource* GetAlternateParameterSources (int) override { return table; }
    void Log (const std::string& text, bool) override { log.push_back (text); }

    ModulationSource table[VeskModule::parameterCount] {};
};

// Keeps the texts the engine tells its observers.
class NotifyLog : public SkelmorEngineObserver
{
public:
    void Notify (int, const juce::String& text) override { texts.add (text); }
    juce::StringArray texts;
};

// A MIDI output that records what it was sent.
class RecordingPort : public MidiOutputPort
{
public:
    explicit RecordingPort (juce::String portName) : name (std::move (portName)) {}
    juce::String GetName() const override { return name; }
    void Send (const juce::MidiBuffer& events) override
    {
        for (auto& event : EventsOf (events))
            sent.push_back (std::move (event));
    }

    juce::String name;
    std::vector<Bytes> sent;
};

// The platform's MIDI outputs as a test sets them: devices that open or fail, and a virtual port that may be refused.
class FakeMidiDeviceService : public MidiDeviceService
{
public:
    juce::Array<juce::MidiDeviceInfo> GetOutputDevices() override { return devices; }

    std::unique_ptr<MidiOutputPort> OpenOutput (const juce::String& identifier) override
    {
        ++opens;
        if (failing.contains (identifier))
            return nullptr;
        auto port = std::make_unique<RecordingPort> (identifier);
        ports[identifier] = port.get();
        return port;
    }

    std::unique_ptr<MidiOutputPort> CreateVirtualOutput (const juce::String& name) override
    {
        virtualNames.add (name);
        if (virtualRefusals > 0)
        {
            --virtualRefusals;
            return nullptr;
        }
        auto port = std::make_unique<RecordingPort> (name);
        virtualPort = port.get();
        return port;
    }

    juce::Array<juce::MidiDeviceInfo> devices;
    juce::StringArray failing;
    int opens = 0;
    int virtualRefusals = 0;
    juce::StringArray virtualNames;
    std::map<juce::String, RecordingPort*> ports;
    RecordingPort* virtualPort = nullptr;
};
