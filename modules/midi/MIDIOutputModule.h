#pragma once

#include "modules/framework/HostStreamReset.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/WaitingNotice.h"
#include "modules/midi/AbstractMIDIOutputModule.h"
#include "modules/midi/MidiDeviceListWatcher.h"
#include "modules/midi/MidiOutputPorts.h"
#include "common/RecursivePriorityMutex.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct LoadData;

// The "MIDI Output" rack module: sends the chain's notes, as MIDI, to the host track, the shared virtual port,
// a system MIDI output or nowhere. Devices are opened and closed on the message thread; the audio thread only
// takes over a device the message thread has prepared, after sending the old one its note-offs.
class MIDIOutputModule final : public AbstractMIDIOutputModule, public HostStreamReset, private juce::Timer
{
public:
    static constexpr const char* noOutputItem = "No MIDI output";
    static constexpr const char* hostTrackItem = "Direct MIDI output";
    static constexpr const char* hostTrackText = "Direct MIDI output to the DAW track";
    static constexpr const char* virtualOutputItem = "Tavrel Virtual Output";
    static constexpr const char* virtualPortName = "TAVREL OUT";
    static constexpr const char* openFailedText = "No MIDI output could be opened";

    // The destination reel; a click on it opens the whole list, so it shows the one destination chosen, at the
    // reel's height.
    class DeviceSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit DeviceSelector (MIDIOutputModule& owner) : SlotMachineSelector (1), module (owner) {}
        // Lit while notes go out or the pointer is over it.
        float HitTest (const Sprite& area, const MouseState& mouse) override;
        int32_t Count() override { return module.GetItemCount(); }
        // The host track's item reads as where its MIDI goes.
        std::string ItemText (int32_t item) override;
        bool HandleClick() override;
        // Opens the device on the message thread and waits.
        void DoAction (int32_t item) override;
        int32_t Current() override { return module.CurrentDeviceItem(); }

    private:
        MIDIOutputModule& module;
        int32_t drawnCount = -1;
    };

    struct Device
    {
        juce::String name;
        // Empty for the host track and the virtual port.
        juce::String identifier;
        std::shared_ptr<MidiOutputPort> output;
        // Null for the host track.
        MidiOutputPort* target = nullptr;
        bool hostTrack = false;
    };

    // standalone: the host track is not offered and a new module opens the virtual port. Runs the device set-up on
    // the message thread and waits for it.
    MIDIOutputModule (ModuleAPI& moduleApi, ModuleEngine& engine, const juce::PluginDescription& description,
                      MidiOutputPorts& ports, bool standalone, const LoadData* state);
    ~MIDIOutputModule() override;

    // Message thread.
    void RefreshDevices();
    void OpenDevice (const juce::String& name);

    // The device selector.
    int32_t GetItemCount();
    std::string GetItemText (int32_t index);
    int32_t CurrentDeviceItem();
    // Message thread.
    void ChooseDevice (int32_t index);
    juce::String GetSelectedName();
    juce::String GetShownName();
    bool IsActive() const { return activity.load(); }
    // Whether the chosen destination could not be opened, so nothing goes out.
    bool OpenFailed() const { return openFailed.load(); }

    // The default header with the hint to set the MIDI settings to what the synth expects.
    void DrawHeader (const std::string& title) override;
    // The shared panel, the knob cells, the beat light (unlit), the on/off switch, the destination reel with its
    // list, and the line that says when the destination could not be opened.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void Shutdown() override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DeliverMidi (AudioBlock* block, const SkelmorFrame& converted, const juce::MidiBuffer& midi,
                      juce::MidiBuffer& echo) override;
    // Ends every sounding note at once (dropped for the host track) and forgets the conversion.
    void Reset();
    void ResetHostStream() override { Reset(); }
    // The slot is being given to another processor: the final note-offs go out once, now (deliverNow or a device)
    // or with the engine's next MIDI output.
    void ReleaseForSlotChange (bool deliverNow);

    DeviceSelector deviceSelector { *this };
    Texture* deviceReel = nullptr;
    WaitingNotice failureLine { *api };
    // 0 or more: the next panel drawing opens the destination list.
    std::atomic<int32_t> listRequest { -1 };

private:
    // The header's hint under its title bar, in fractions of the header: tall enough to read at the rack's size.
    static constexpr float hintTop = 0.45f;
    static constexpr float hintHeight = 0.19f;

    void timerCallback() override;
    std::shared_ptr<Device> OpenVirtualOutput();
    void SendNow (const Device& device, const juce::MidiBuffer& events);
    void TearDown();

    MidiOutputPorts& ports;
    const bool standalone;

    RecursivePriorityMutex moduleMutex;
    std::vector<std::string> items;
    juce::String selectedName;
    juce::String shownName { noOutputItem };
    juce::Array<juce::MidiDeviceInfo> deviceList;

    juce::SpinLock pendingLock;
    std::shared_ptr<Device> pendingDevice;
    std::shared_ptr<Device> currentDevice;
    std::vector<std::shared_ptr<Device>> openedDevices;
    std::atomic<bool> deviceChanged { false };
    bool released = false;
    std::atomic<int32_t> busy { 0 };
    std::atomic<bool> activity { false };
    std::atomic<bool> openFailed { false };
    std::unique_ptr<MidiDeviceListWatcher> watcher;

};

// The rack node "MIDI Output".
class MIDIOutputProcessor final : public ModuleHostProcessor
{
public:
    // The system's MIDI outputs; the host track unless the plug-in runs standalone.
    MIDIOutputProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                         const juce::PluginDescription& description, const LoadData& state);
    MIDIOutputProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine,
                         const juce::PluginDescription& description, const LoadData& state, MidiOutputPorts& ports,
                         bool standalone);

    void SlotReplaced (bool deliverNow) override;
    MIDIOutputModule& GetOutputModule() const { return *static_cast<MIDIOutputModule*> (module); }
};
