#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/synths/ported/PendingProgram.h"
#include "modules/synths/ported/SemitoneMidi.h"
#include "modules/synths/ported/mdaEPiano.h"
#include "ui/render/Sprite.h"

#include <array>
#include <cstdint>
#include <string>

struct LoadData;

// "MDA E-Piano": plays the slot's tracked notes on the electric piano, a new note whenever a voice's pitch reaches
// another semitone, and replaces the slot's audio with it. Knobs 0..11 are the engine's parameters, written into
// its current program at the start of every block.
//
// A restored binary state reaches the engine at the start of the next block; the knobs take its values at once.
class EPianoModule final : public SkelmorModule
{
public:
    static constexpr int32_t binaryStateSize = 76;

    explicit EPianoModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    // "program : " with the quoted program name, then one line per knob, keyed by its parameter's name.
    bool SaveSettings (ByteBuffer& writer) override;
    // The program named exactly (its values into the knobs), then the knobs whose names match without regard to case.
    bool LoadState (const LoadData& state) override;
    // Exactly 76 bytes: a program index in 0..4, then its 12 values and its name.
    bool LoadBinaryState (const void* data, int32_t size) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // User-interface side: knob index's value and its face text.
    float KnobValue (int32_t index) const;
    std::string KnobText (int32_t index) const;
    // The knobs from program 0 (a fresh module), stored as the host's defaults.
    void SetKnobsToDefaults();

    // "?" outside 0..4.
    std::string ProgramName (int32_t index) const;
    int32_t CurrentProgram() const { return program; }

    // Audio side; read it only while no block runs.
    const mdaEPiano& GetEngine() const { return engine; }

private:
    void SetKnob (int32_t index, float value);
    // Hands the current program's record to the audio thread.
    void PostProgram();
    // Audio thread (or before the first block): takes a posted state.
    void TakeStateChange();

    mdaEPiano engine;
    SemitoneMidi notes;

    // The user interface's bank and current program.
    std::array<mdaEPiano::Program, mdaEPiano::programCount> bank;
    // Each knob's name, across its cell under the dial.
    std::array<Texture*, mdaEPiano::parameterCount> labelTextures {};
    // Whether the labels go on two lines, as found for knob cells of that size.
    bool twoLineLabels = false;
    Sprite labelsMeasuredFor;
    int32_t program = 0;
    PendingProgram<mdaEPiano::Program> pendingProgram;
};

// The rack node "MDA E-Piano".
class EPianoProcessor final : public ModuleHostProcessor
{
public:
    // Knobs at program 0, then a 76-byte binary state when the slot holds one.
    EPianoProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    EPianoModule& GetPiano() const { return *static_cast<EPianoModule*> (module); }
};
