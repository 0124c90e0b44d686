#pragma once

#include "rack_api/ModulationSource.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/synths/ported/JX10Engine.h"
#include "modules/synths/ported/PortedSynthModule.h"

#include <cstdint>
#include <string>

struct LoadData;

// "JX10 AM Synth": plays the slot's tracked notes on the analogue-style engine, each note on a MIDI channel of its
// own so that it bends with its string, and replaces the slot's audio with it. Knobs 0..23 are the engine's
// parameters; one reel picks one of its 45 programs, another the voice mode (knob 3).
class JX10SynthModule final : public PortedSynthModule<JX10Engine>
{
public:
    explicit JX10SynthModule (ModuleAPI& moduleApi);

    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& newTitle) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Knob index's value as its face shows it.
    std::string KnobText (int32_t index) const;

    class GlideSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        static constexpr int32_t modeCount = 8;

        explicit GlideSelector (JX10SynthModule& owner) : SlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return modeCount; }
        std::string ItemText (int32_t item) override;
        // Knob 3 to item / 7.
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        JX10SynthModule& module;
    };

    GlideSelector glideSelector { *this };

private:
    enum TextureIndex { programReel, background, track, oscillatorsLabel, filterLabel, ampLabel, textureCount };

    void PlaceKnob (int32_t index, const Sprite& cell, const MouseState& mouse, RenderLoop& loop);
    void PlaceSlider (int32_t index, const Sprite& column, const MouseState& mouse, RenderLoop& loop);

    double rate = 0.0;
    Texture* textures[textureCount] {};
    const ModulationSource velocitySource = NoteDrivenSource (ModulationSource::Strike);
    const ModulationSource pressureSource = NoteDrivenSource (ModulationSource::Pressure);
};

// The rack node "JX10 AM Synth".
class JX10Processor final : public ModuleHostProcessor
{
public:
    // A text state, else a 124-byte binary state; the knobs then become the current program. Neither: program 0.
    JX10Processor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    JX10SynthModule& GetSynth() const { return *static_cast<JX10SynthModule*> (module); }
};
