#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/midi/AbstractMIDIInputModule.h"
#include "modules/midi/DropOldestQueue.h"
#include "modules/midi/MidiControlEngineLink.h"
#include "ui/views/Style.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LoadData;

// The "MIDI Control" rack module: pedals step patches (with auto-repeat while held), program changes load patches,
// and controllers drive the module's ten parameters, with learning of controller numbers. The note frame passes
// through unchanged.
class MIDIControlModule final : public SkelmorModule, private AbstractMIDIInputModule
{
public:
    static constexpr int32_t historyLength = 64;
    static constexpr int32_t selectorCount = 12;
    static constexpr int32_t defaultPrevPatchCC = 14;
    static constexpr int32_t defaultNextPatchCC = 15;

    struct StepEvent
    {
        int32_t value = 0;
        int64_t time = 0;
    };

    struct LearnedSource
    {
        int32_t parameter = 0;
        ModulationSource source;
    };

    using Clock = int64_t (*)();

    // A controller row: 0 previous patch, 1 next patch, 2..11 the sources of parameters 0..9.
    class CCSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        // One row: the controller chosen, large enough to read in a row of the face.
        CCSelector() : SlotMachineSelector (1) {}
        int32_t Count() override { return 131; }
        std::string ItemText (int32_t item) override;
        bool HandleClick() override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

        MIDIControlModule* module = nullptr;
        int32_t row = 0;
    };

    // The controller list of one row with the curve editor of its source (CCSelectorView.h).
    class CCSelectorView;

    // Which keys are held now; JUCE's keyboard state unless a test gives its own.
    using KeyDown = bool (*) (int keyCode);

    // A controller row of the face: its selector index and where it lies.
    struct FaceRow
    {
        int32_t selector = 0;
        Sprite area;
    };

    MIDIControlModule (ModuleAPI& moduleApi, ModuleEngine& engine, MidiDeviceService& deviceService,
                       MidiControlEngineLink& engineLink, const LoadData* state, Clock clock = nullptr);
    ~MIDIControlModule() override;

    AbstractMIDIInputModule& Input() { return *this; }

    void HandleMidiMessage (const juce::MidiMessage& message) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void ObserveFrame (SkelmorFrame* output) override;
    void Shutdown() override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;

    // The face.
    void DrawHeader (const std::string& newTitle) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    // The interface style with the panel a little darker.
    Style* GetStyle() override;
    // The rows a face of that size shows, in order: 11 side by side when it is at least as wide as high, else 8.
    static std::vector<FaceRow> ArrangeRows (const Sprite& panel);
    // The arrow keys step patches only over the bare rack or the patch stepper, in the "patchchange" mode.
    static bool ArrowKeysStepPatches (const RenderLoop& loop, const Style& style);
    // A parameter's present value; note-driven sources follow the shown voice.
    float DisplayValue (int32_t parameter);

    // Message thread: an arrow key is held (step -1 or +1, 0 for none); keyEvent when the frame carried its press.
    void ArrowKeys (int32_t heldStep, bool keyEvent);
    // Message thread: a digit key 1..9 flips that controller in the next block.
    void RequestToggle (int32_t controller);

    // The ready-made sources a parameter can take.
    ModulationSource ControllerSource (int32_t controller, bool latched);
    static ModulationSource LearnSource();

    // Writes the preference file when needed (always in the standalone build).
    void SaveMIDIControlPreferences();

    const float* GetHistory (int32_t index) const { return histories[(size_t) index].data(); }
    const SkelmorFrame::Voice& GetDisplayVoice() const { return displayVoice; }

    std::array<CCSelector, selectorCount> selectors;
    std::atomic<int32_t> openSelector { -1 };
    std::atomic<int32_t> activePrevPatch { defaultPrevPatchCC };
    std::atomic<int32_t> activeNextPatch { defaultNextPatchCC };
    std::atomic<int32_t> savedPrevPatch { defaultPrevPatchCC };
    std::atomic<int32_t> savedNextPatch { defaultNextPatchCC };
    std::atomic<int32_t> toggleRequest { 0 };
    std::atomic<int64_t> lastStepTime { 0 };
    float arrowKeyState = 0.0f;
    KeyDown isKeyDown;

private:
    void SetSource (int32_t parameter, const ModulationSource& source);
    void PushStep (DropOldestQueue<StepEvent, 9>& queue, int32_t step, int64_t now);
    void ReadHostMidi (std::array<float, 128>& working, int32_t& lastController, int64_t now);

    MidiControlEngineLink& link;
    Clock now;
    DropOldestQueue<ShortMidiMessage, 199> messages;
    std::array<std::array<float, historyLength>, 256> histories {};
    DropOldestQueue<StepEvent, 9> pedalSteps;
    DropOldestQueue<StepEvent, 9> programs;
    DropOldestQueue<StepEvent, 9> keySteps;
    DropOldestQueue<LearnedSource, 9> learnedSources;
    int32_t stepCount = 0;
    SkelmorFrame::Voice displayVoice;

    std::array<Texture*, selectorCount> controllerTextures {};
    Texture* labelTexture = nullptr;
    Texture* deviceTexture = nullptr;
    // Made once, on the first opening of a controller list.
    std::array<Texture*, 4> buttonTextures {};
    Style faceStyle;
};

// The rack node "MIDI Control".
class MIDIControlProcessor final : public ModuleHostProcessor
{
public:
    // The system's MIDI inputs and the engine's host MIDI.
    MIDIControlProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine, const LoadData& state);
    MIDIControlProcessor (ModuleAPI& motherApi, PluginHostID hostId, ModuleEngine& engine, const LoadData& state,
                          MidiDeviceService& deviceService, MidiControlEngineLink& engineLink,
                          MIDIControlModule::Clock clock = nullptr);

    MIDIControlModule& GetControlModule() const { return *static_cast<MIDIControlModule*> (module); }

private:
    std::unique_ptr<EngineMidiControlLink> engineLink;
};

// The routing of a MIDI Control processor as a settings text without patch-step lines; empty for other processors.
juce::String GetMIDIControlSettingsText (VSTHostProcessor* processor);
