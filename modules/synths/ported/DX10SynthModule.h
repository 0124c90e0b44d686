#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/synths/ported/DX10.h"
#include "modules/synths/ported/PortedSynthModule.h"

#include <cstdint>
#include <string>

struct LoadData;

// "DX10 FM Synth": plays the slot's tracked notes on the FM engine, one voice per note, and replaces the slot's audio
// with it. Knobs 0..15 are the engine's parameters; a reel picks one of its 22 programs.
class DX10SynthModule final : public PortedSynthModule<DX10>
{
public:
    explicit DX10SynthModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Knob index's value as its face shows it.
    std::string KnobText (int32_t index) const;

private:
    Texture* reelTexture = nullptr;
};

// The rack node "DX10 FM Synth".
class DX10Processor final : public ModuleHostProcessor
{
public:
    // A text state, else a 92-byte binary state, else program 0.
    DX10Processor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    DX10SynthModule& GetSynth() const { return *static_cast<DX10SynthModule*> (module); }
};
