#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/framework/SlotMachineSelector.h"
#include "modules/midi/FrameToMidi.h"
#include "modules/synths/ported/DX10.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

struct LoadData;

// "DX10 FM Synth": plays the slot's tracked notes on the FM engine, one voice per note, and replaces the slot's audio
// with it. Knobs 0..15 are the engine's parameters; a reel picks one of its 22 programs.
//
// The user interface keeps its own view of the bank and hands every program change (a reel choice, a loaded state)
// to the audio thread, which takes it at the start of a block; a knob that still reads as in the block before the
// change is not stored into the newly chosen program until the published knobs move.
class DX10SynthModule final : public SkelmorModule
{
public:
    static constexpr int32_t binaryStateSize = 92;

    explicit DX10SynthModule (ModuleAPI& moduleApi);

    // Index 0..15: the value becomes that parameter of the current program.
    ModulationSource* SetParameterValue (int32_t index, float value) override;
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    // Exactly 92 bytes: a program index in 0..21 and one program record.
    bool LoadBinaryState (const void* data, int32_t size) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // User-interface side.
    int32_t CurrentProgram() const { return program; }
    // "?" outside 0..21.
    std::string ProgramName (int32_t index) const;
    // Knob index's value as its face shows it.
    std::string KnobText (int32_t index) const;
    // A choice of the program reel: for 0..21 that program becomes current; the knobs then take its values.
    void ChooseProgram (int32_t index);
    // The knobs' values into the current program (after a load).
    void StoreKnobsInProgram();
    // The knobs from the current program (a fresh module).
    void SetKnobsFromProgram();

    // Audio side; read it only while no block runs.
    const DX10& GetEngine() const { return engine; }

    class ProgramSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        explicit ProgramSelector (DX10SynthModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return DX10::programCount; }
        std::string ItemText (int32_t item) override { return module.ProgramName (item); }
        void DoAction (int32_t item) override;
        int32_t Current() override { return module.CurrentProgram(); }

    private:
        DX10SynthModule& module;
    };

private:
    float KnobValue (int32_t index) const;
    void SetKnob (int32_t index, float value);
    // Keeps the knobs' edits in the bank entry they belong to before another program becomes current.
    void SyncCurrentProgram();
    void MakeCurrent (int32_t index);
    // Hands the current program's record to the audio thread; chosen marks a change of program.
    void PostProgram (bool chosen);
    // Audio thread (or before the first block): takes a posted change.
    void TakeProgramChange();

    DX10 engine;
    ActiveMidiNotes activeNotes;
    SkelmorFrame previousFrame;
    Texture* reelTexture = nullptr;

public:
    ProgramSelector programSelector { *this };

private:
    juce::MidiBuffer midi;

    // The user interface's bank and current program.
    std::array<DX10::Program, DX10::programCount> bank;
    int32_t program = 0;

    juce::SpinLock changeLock;
    std::atomic<bool> changePending { false };
    int32_t pendingIndex = 0;
    DX10::Program pendingRecord;
    bool pendingChosen = false;

    // The knobs as the last block read them (none before the first), and those held back after a program change.
    std::array<float, DX10::parameterCount> lastKnob = NoKnobs();
    std::array<bool, DX10::parameterCount> knobHeld {};
    std::array<float, DX10::parameterCount> heldValue {};

    static std::array<float, DX10::parameterCount> NoKnobs()
    {
        std::array<float, DX10::parameterCount> values;
        values.fill (std::numeric_limits<float>::quiet_NaN());
        return values;
    }
};

// The rack node "DX10 FM Synth".
class DX10Processor final : public ModuleHostProcessor
{
public:
    // A text state, else a 92-byte binary state, else program 0.
    DX10Processor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    DX10SynthModule& GetSynth() const { return *static_cast<DX10SynthModule*> (module); }
};
