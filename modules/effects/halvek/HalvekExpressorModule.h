#pragma once

#include "modules/effects/halvek/ExpressorProgram.h"
#include "modules/effects/halvek/ScriptedEffect.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <string>

struct LoadData;

// "Halvek Expressor": reshapes each tracked note's sustain, dynamics, harmonic balance, edge and pluck with its own
// expressor program. The program holds the values the sound reads; the knobs and level sliders mirror them, and a
// knob moved on the face, or a loaded state, is handed to the program.
class HalvekExpressorModule final : public SkelmorModule, public ScriptedNHXEffect
{
public:
    static constexpr int32_t firstLevelParameter = ExpressorProgram::firstLevel;
    static constexpr int32_t levelCount = ExpressorProgram::harmonicCount;

    explicit HalvekExpressorModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    bool LoadBinaryState (const void* data, int32_t size) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    ExpressorProgram& Program() { return program; }
    // The knob text as the face shows it, e.g. "60% LONGER".
    std::string ParameterText (int32_t index);
    // The knobs show the program's values (0 past its parameters), as the sound's and not as a change of the rack;
    // plainKnobsOnly leaves a knob that a cable or a modulation drives as it is.
    void ShowProgramOnKnobs (bool plainKnobsOnly);

private:
    ExpressorProgram program;
    Texture* grooveTexture = nullptr;
};

class HalvekExpressorProcessor final : public ModuleHostProcessor
{
public:
    HalvekExpressorProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    HalvekExpressorModule& GetExpressor() const { return *static_cast<HalvekExpressorModule*> (module); }
};
