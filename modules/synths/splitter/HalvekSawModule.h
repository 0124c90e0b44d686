#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/framework/SkelmorModule.h"
#include "modules/synths/splitter/HalvekSplitterModule.h"

#include <atomic>
#include <cstdint>

struct LoadData;

// "Halvek Synth": the splitter's phase-locked saw voices, one output channel per string, with the guitar's
// transients on a channel of their own; a face of three knobs (ATTACK, PRESSURE, FILTER) whose top band dims them.
class HalvekSawModule final : public HalvekSplitterModule
{
public:
    static constexpr int32_t gainParameter = 9;

    explicit HalvekSawModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool UsesStrings() const override { return true; }
    bool IsBeforeInstrument() const override { return true; }
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void DrawPanel (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Flipped by a click in the face's top band; while set, the knobs are drawn dimmed.
    bool DisplayFlag() const { return displayFlag.load (std::memory_order_relaxed); }

private:
    std::atomic<bool> displayFlag { false };
};

class HalvekSynthProcessor final : public ModuleHostProcessor
{
public:
    HalvekSynthProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);

    HalvekSawModule& GetSynth() const { return *static_cast<HalvekSawModule*> (module); }
};
