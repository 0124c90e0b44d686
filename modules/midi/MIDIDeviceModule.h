#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/midi/DropOldestQueue.h"
#include "modules/midi/MidiDeviceListWatcher.h"
#include "modules/midi/MidiDeviceService.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

class ModuleEngine;
struct LoadData;

// The "MIDI Device" rack module: a MIDI controller's notes join the chain's note frame beside the tracked voices,
// and its control changes drive the module's ten controller parameters, with learning and an optional latch.
class MIDIDeviceModule final : public SkelmorModule, private juce::MidiInputCallback
{
public:
    static constexpr const char* noControllerItem = "No MIDI Controller";
    static constexpr const char* anyControllerItem = "Any MIDI Controller";
    static constexpr int32_t controllerParameters = 10;
    static constexpr int32_t historyLength = 64;

    using ControllerHistory = std::array<float, historyLength>;

    struct ControllerAssignment
    {
        int32_t slot = 0;
        ModulationSource source;
    };

    // Turns the queued MIDI into the voices of the MIDI frame and the controller histories, once per block.
    class Processor
    {
    public:
        explicit Processor (ModulationSource* audioSideSources) : audioSources (audioSideSources) {}
        SkelmorFrame* ProcessNotes();

        ModulationSource* audioSources;
        DropOldestQueue<ShortMidiMessage, 1999> incoming;
        std::array<ControllerHistory, 256> controllers {};
        DropOldestQueue<ControllerAssignment, 99> assignments;
        // MIDI note number to the id of the voice it started; 0 for none.
        std::array<int32_t, 128> noteIds {};
        SkelmorFrame frame;
    };

    // One row, the device chosen, at the reel's height, in which three rows would not read.
    class DeviceSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit DeviceSelector (MIDIDeviceModule& owner) : SlotMachineSelector (1), module (owner) {}
        // Also lays the reel out again when the number of devices changed since it was drawn.
        float HitTest (const Sprite& area, const MouseState& mouse) override;
        int32_t Count() override;
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        MIDIDeviceModule& module;
        int32_t drawnCount = -1;
    };

    class CCSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        // One row: the controller chosen, large enough to read in a row of the face.
        CCSelector() : SlotMachineSelector (1) {}
        int32_t Count() override { return 128; }
        std::string ItemText (int32_t item) override;
        bool HandleClick() override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

        MIDIDeviceModule* module = nullptr;
        int32_t parameter = 0;
    };

    MIDIDeviceModule (ModuleAPI& moduleApi, MidiDeviceService& deviceService, const LoadData* state);
    ~MIDIDeviceModule() override;

    // Message thread.
    void RefreshDeviceList();
    void OpenSelectedDevices();
    void SelectDevice (const juce::String& name);
    juce::String GetDeviceName() const { return *std::atomic_load (&deviceName); }
    std::vector<std::string> GetDeviceNames();

    ModulationSource ControllerSource (int32_t controller, bool latched);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    void ObserveFrame (SkelmorFrame* output) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;

    const Processor& GetProcessor() const { return processor; }

    std::array<CCSelector, controllerParameters> ccSelectors;
    DeviceSelector deviceSelector { *this };
    std::atomic<int32_t> pendingListRequest { -1 };
    const int32_t visibleSlotCount = 3;
    std::array<Texture*, controllerParameters> selectorTextures {};
    Texture* deviceSelectorTexture = nullptr;

private:
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override;
    void SetDeviceName (const juce::String& name);

    MidiDeviceService& service;
    SkelmorFrame output;
    std::shared_ptr<const juce::String> deviceName;
    juce::CriticalSection namesLock;
    std::vector<std::string> deviceNames;
    std::unique_ptr<MidiDeviceListWatcher> watcher;
    std::vector<std::unique_ptr<MidiInputPort>> inputs;
    Processor processor;
    std::vector<int32_t> followedIds;
};

// The rack node "MIDI Device".
class MIDIDeviceProcessor final : public ModuleHostProcessor
{
public:
    MIDIDeviceProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    MIDIDeviceProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state, MidiDeviceService& deviceService);

    MIDIDeviceModule& GetDeviceModule() const { return *static_cast<MIDIDeviceModule*> (module); }
};
