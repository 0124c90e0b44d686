#pragma once

#include "modules/framework/VeskModule.h"
#include "modules/midi/MidiDeviceService.h"
#include "state/LoadData.h"
#include "state/TextTree.h"
#include "tests/framework/FrameworkFakes.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// A module API with real, separate user-interface and audio-side source tables, that records what a module asks
// of the interface.
class InputModuleAPI : public FakeModuleAPI
{
public:
    // Room for the loads a test asks for, so recording them allocates nothing on the audio thread.
    InputModuleAPI() { patchLoads.reserve (16); }

    ModulationSource* GetParameterSources (int) override { return uiSources; }
    ModulationSource* GetAlternateParameterSources (int) override { return audioSources; }
    void SetParameterState (int host, int parameter, int state) override { states.push_back ({ host, parameter, state }); }
    void PostInterfaceCommand (int slot, int kind, const std::string& text) override { commands.push_back ({ slot, kind, text }); }
    void RequestPatchLoad (PatchLoadRequest request) override { patchLoads.push_back (request.PatchName()); }
    void Log (const std::string& text, bool) override { log.push_back (text); }
    void ShowMessage (const std::string& text) override { messages.push_back (text); }
    bool IsStandalone() override { return standalone; }
    bool GetAudioFormat (int& rate, int& blockSize) override { rate = engineRate; blockSize = engineBlock; return true; }
    void CopyInputAudio (MonoBuffer* destination) override;
    void SetInputChannel (int channel) override { inputChannel = channel; }
    void SetStatusText (const std::string& text, bool) override { status = text; }
    Texture* CreateButtonTexture (const std::string&, int) override { return CreateTexture (1); }

    // The player's publication of the edited sources to the audio side.
    void Publish() { std::copy (std::begin (uiSources), std::end (uiSources), std::begin (audioSources)); }

    struct Command
    {
        int slot;
        int kind;
        std::string text;
    };

    struct StateCall
    {
        int host, parameter, state;
    };

    ModulationSource uiSources[VeskModule::parameterCount] {};
    ModulationSource audioSources[VeskModule::parameterCount] {};
    std::vector<Command> commands;
    // The patch loads asked for, by the names the loader takes.
    std::vector<std::string> patchLoads;
    std::vector<StateCall> states;
    std::vector<std::string> messages;
    bool standalone = true;
    int engineRate = 48000;
    int engineBlock = 128;
    float hostInput = 0.0f;
    int inputChannel = -1;
    std::string status;
};

// A MIDI input that forwards what a test sends while it is started.
class FakeMidiInput : public MidiInputPort
{
public:
    FakeMidiInput (juce::String portName, juce::MidiInputCallback* inputCallback)
        : name (std::move (portName)), callback (inputCallback) {}
    juce::String GetName() const override { return name; }
    void Start() override { started = true; }
    void Stop() override { started = false; }

    juce::String name;
    juce::MidiInputCallback* callback;
    bool started = false;
};

// The machine's MIDI inputs as a test sets them.
class FakeMidiInputService : public MidiDeviceService
{
public:
    juce::Array<juce::MidiDeviceInfo> GetOutputDevices() override { return {}; }
    std::unique_ptr<MidiOutputPort> OpenOutput (const juce::String&) override { return nullptr; }
    std::unique_ptr<MidiOutputPort> CreateVirtualOutput (const juce::String&) override { return nullptr; }
    juce::Array<juce::MidiDeviceInfo> GetInputDevices() override { return devices; }
    std::unique_ptr<MidiInputPort> OpenInput (const juce::String& identifier, juce::MidiInputCallback* callback) override;

    void AddDevice (const juce::String& name, const juce::String& identifier) { devices.add ({ name, identifier }); }
    // Delivers the message through every started input of the identifier; answers how many got it.
    int Send (const juce::String& identifier, const juce::MidiMessage& message);
    int OpenCount (const juce::String& identifier) const;

    juce::Array<juce::MidiDeviceInfo> devices;
    juce::StringArray failing;
    std::map<FakeMidiInput*, juce::String> live;
    std::vector<juce::String> opened;
};

// A second audio interface: one device type whose devices run at a set rate with a set number of inputs.
struct FakeAudioSystem
{
    class Device;

    std::vector<std::unique_ptr<juce::AudioIODeviceType>> MakeTypes();
    // Runs the device's callback with one block of samples on channel `channel` (others silent).
    void Deliver (const std::vector<float>& samples, int channel = 0);
    // Input channels the running device was opened with.
    int ActiveInputs() const;

    juce::StringArray names { "USB Interface" };
    int inputChannels = 2;
    double rate = 48000.0;
    Device* running = nullptr;
    int created = 0;
};

// A module's saved lines parsed back as the LoadData of its block.
struct ParsedState
{
    explicit ParsedState (const std::string& lines);

    std::unique_ptr<TextTreeNode> root;
    LoadData data;
};
