#pragma once

#include "modules/effects/xypad/XYPadState.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>

class ModuleEngine;

namespace Soundstage
{
    // "Soundstage", a preview: three sound sources stand on a stage; the user draws a path for the first, which is
    // replayed as an animation and becomes two path-following sources (x and y) of the module's own. Audio and notes
    // pass unchanged.
    class SoundstageModule final : public SkelmorModule
    {
    public:
        static constexpr int32_t padCount = 3;

        SoundstageModule (ModuleAPI& moduleApi, ModuleEngine& engine);

        void Prepare (bool flag, int32_t rate, int32_t blockSize) override;
        SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
        void DrawHeader (const std::string& title) override;
        void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
        void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
        PanelSize GetPanelSize (int32_t, int32_t) override { return { 4.0f, 0, 0xff000000 }; }

        // Where pad k's marker point stands at block t: its path played forward and back, one point a block.
        static int32_t MarkerIndex (int32_t count, int32_t t);

        const XYPadState& Pad (int32_t k) const { return pads[k]; }
        const ModulationSource& StageSource (int32_t i) const { return stageSources[i]; }
        int32_t SelectedPad() const { return selectedPad; }

    private:
        bool SlotHoldsModule (int32_t slot);

        ModuleEngine& engine;
        Texture* caption = nullptr;
        ModulationSource stageSources[parameterCount];
        int32_t selectedPad = -1;
        XYPadState pads[padCount];
        int32_t sampleRate = 0;
    };
}

class SoundstageProcessor final : public ModuleHostProcessor
{
public:
    SoundstageProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId);
    Soundstage::SoundstageModule& GetSoundstage() const { return *static_cast<Soundstage::SoundstageModule*> (module); }
};
