#pragma once

#include "modules/amps/halvek/HalvekAmpVeskUnit.h"
#include "modules/framework/AudioBlock.h"
#include "modules/framework/HostStreamReset.h"
#include "modules/framework/InputModuleProcessor.h"
#include "rack_api/SkelmorFrame.h"
#include "modules/framework/SkelmorModule.h"

#include <cstdint>
#include <memory>
#include <string>

struct LoadData;

// "Halvek Amp": splits the block's guitar into per-note string tracks (optionally an octave down, driven, retuned)
// and rewrites the block's notes so that the modules after it follow what is heard. At rates other than 44.1 and
// 48 kHz or blocks other than 128 samples it has no unit and passes audio and notes through.
class HalvekAmpModule final : public SkelmorModule, public HostStreamReset
{
public:
    struct Parameter
    {
        int32_t index;
        const char* key;
        const char* label;
        float value;
        bool isSwitch;
    };
    static constexpr Parameter parameters[] = {
        { halvek_amp::enableKnob, "enable", "Halvek Amp", 1.0f, true },
        { halvek_amp::octaveDropKnob, "octavedrop", "Octave Drop", 0.0f, true },
        { halvek_amp::driveKnob, "drive", "Drive", 0.0f, false },
        { halvek_amp::toneKnob, "tone", "Tone", 0.5f, false },
        { halvek_amp::retuneKnob, "autotune", "Re-Tune", 0.0f, true },
    };

    explicit HalvekAmpModule (ModuleAPI& moduleApi);

    bool UsesStrings() const override { return true; }
    // Off the audio thread: a new rate or block size replaces the unit (none outside 44.1/48 kHz and 128 samples).
    void Prepare (bool flag, int32_t sampleRate, int32_t blockSize) override;
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;
    void ResetHostStream() override;

    // The control's text: "ON"/"OFF" for a switch, the rounded percentage for a knob.
    static std::string ValueText (int32_t index, float value);
    const halvek_amp::HalvekAmpVeskUnit* GetUnit() const { return unit.get(); }

private:
    static const Parameter* Find (int32_t index);
    SkelmorFrame* PassThrough (SkelmorFrame* frame);
    SkelmorFrame* RewriteNotes (const SkelmorFrame& input, const VeskNoteList& notes);

    std::unique_ptr<halvek_amp::HalvekAmpVeskUnit> unit;
    SkelmorFrame output;
    StringBuffer scratch;
    VeskNoteList noteList;
    SkelmorFrame::Voice rewritten[SkelmorFrame::voiceCapacity];
    int32_t rate = 0;
};

// The rack node "Halvek Amp", prepared with the engine's rate like every input module; Suspend deletes the unit.
class HalvekAmpProcessor final : public InputModuleProcessor
{
public:
    static constexpr uint64_t capabilityWord = 0x20304;

    HalvekAmpProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    ProcessorCapabilities GetCapabilities() override;
    HalvekAmpModule& GetHalvekAmp() const { return *static_cast<HalvekAmpModule*> (module); }
};
