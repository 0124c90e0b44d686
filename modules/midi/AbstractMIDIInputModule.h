#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/midi/MidiDeviceListWatcher.h"
#include "modules/midi/MidiDeviceService.h"
#include "common/RecursivePriorityMutex.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

class ModuleAPI;
class ModuleEngine;

// The MIDI-input half of a module that listens to MIDI controllers: its routing (which devices, which channel,
// whether program changes count), the machine's input ports, and the inputs it opens and closes on the message
// thread. Accepted messages reach the module through HandleMidiMessage on the platform's MIDI threads.
class AbstractMIDIInputModule : private juce::AsyncUpdater
{
public:
    static constexpr const char* hostPortName = "MIDI control from DAW";
    static constexpr const char* noControllerItem = "No MIDI Controller";
    static constexpr const char* anyControllerItem = "Any MIDI Controller";

    struct DeviceSettings
    {
        bool enabled = false;
        // 0 every channel, 1..16 one channel.
        int32_t channel = 0;
        bool programChange = false;
        // Empty: the preferred port of the name.
        juce::StringArray portIds;
    };

    struct ByteWiseLess
    {
        bool operator() (const juce::String& a, const juce::String& b) const
        {
            return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
        }
    };

    struct InputRouting
    {
        bool any = false;
        std::map<juce::String, DeviceSettings, ByteWiseLess> devices;
        // Rebuilt by every publish: the names offered to the user and whether each is listened to.
        juce::StringArray names;
        std::vector<bool> wanted;
    };

    // One MIDI input of the machine (or the host's pseudo port).
    struct InputPort
    {
        juce::String name;
        juce::String identifier;
        // Bits 0-15 channel, 16-23 program change, 24-31 wanted; always written whole.
        std::atomic<uint32_t> settings { 0 };
        std::atomic<bool> isOpen { false };
        bool failed = false;
    };

    static constexpr uint32_t programChangeBit = 1u << 16;
    static constexpr uint32_t wantedBit = 1u << 24;

    struct DeviceSettingsChange
    {
        bool enabled = false;
        juce::String name;
        // -1 keeps the channel.
        int32_t channel = -1;
    };

    // The device list view and its three per-device reels (DeviceSelectorView.h).
    class DeviceSelectorView;
    class DeviceEnabledSelector;
    class ProgramChangeSelector;
    class ChannelSelector;

    // The device reel of the module face: "No MIDI Controller", "Any MIDI Controller", then the published names. A
    // click opens the whole list, so the reel shows the one row chosen, at the reel's height.
    class DeviceSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit DeviceSelector (AbstractMIDIInputModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override;
        std::string ItemText (int32_t item) override;
        bool HandleClick() override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        AbstractMIDIInputModule& module;
    };

    // standalone: no host pseudo port. The service lists and opens the inputs.
    AbstractMIDIInputModule (ModuleAPI& moduleApi, ModuleEngine& skelmorEngine, MidiDeviceService& deviceService,
                             bool standalone);
    ~AbstractMIDIInputModule() override;

    // Platform MIDI threads: a message that passed its port's filter.
    virtual void HandleMidiMessage (const juce::MidiMessage& message) = 0;

    void SetRouting (InputRouting routing);
    // routingMutex held.
    void PublishRouting();
    std::shared_ptr<const InputRouting> GetPublishedRouting() const { return std::atomic_load (&publishedRouting); }
    std::shared_ptr<const InputRouting> GetPendingSave() const { return std::atomic_load (&pendingSave); }
    // Clears the pending routing only when it still is expected.
    void ClearPendingSave (const std::shared_ptr<const InputRouting>& expected);

    void RequestUpdate();
    // Message thread.
    void UpdatePorts();
    void OpenInputs();
    // Any thread.
    void CloseInputs();

    // Routing edits of the selectors and views (message thread).
    void ChangeDeviceSettings (const DeviceSettingsChange& change);
    // routingMutex held.
    void SelectPortsByName (DeviceSettings& entry, const juce::String& name, bool onlyWanted);
    void SetProgramChange (const juce::String& name, bool accept);
    void SetChannel (const juce::String& name, int32_t channel);

    static const DeviceSettings& FindDeviceSettings (const InputRouting& routing, const juce::String& name);
    static DeviceSettings& FindOrAddDeviceSettings (InputRouting& routing, const juce::String& name);
    // Whether a port name belongs to the system's own virtual ports (a name that is exactly "Tavrel" does not).
    static bool IsOwnPortName (const juce::String& name);

    uint32_t GetHostMidiSettings() const { return hostMidiSettings.load(); }
    bool IsStandalone() const { return standaloneBuild; }
    std::vector<std::shared_ptr<InputPort>> GetPorts();

    ModuleAPI& inputApi;
    ModuleEngine& engine;
    std::atomic<bool> closing { false };
    std::atomic<bool> deviceListRequested { false };
    DeviceSelector deviceSelector { *this };

protected:
    // routingMutex held: publishes and remembers the routing to be written to the preference file.
    void PublishEdit();

    RecursivePriorityMutex routingMutex;
    InputRouting currentRouting;

private:
    class OpenInput;
    struct InputConnections;

    void handleAsyncUpdate() override;
    void ResolvePorts();

    MidiDeviceService& service;
    const bool standaloneBuild;
    std::shared_ptr<const InputRouting> publishedRouting;
    std::shared_ptr<const InputRouting> pendingSave;
    std::vector<std::shared_ptr<InputPort>> ports;
    std::atomic<uint32_t> hostMidiSettings { 0 };
    std::unique_ptr<InputConnections> connections;
};
