#pragma once

#include "modules/notes/NoteFilterModule.h"
#include "modules/notes/NoteModuleProcessors.h"

#include <atomic>

// "Strike Filter": lets through the notes struck at least as hard as the THRESHOLD knob (0..1 of strike 128).
class StrikeFilterModule final : public NoteFilterModule
{
public:
    static constexpr int32_t thresholdParameter = 2;

    StrikeFilterModule (ModuleAPI& moduleApi, const LoadData& saved);

    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    // The THRESHOLD knob, lit by the last strikes, and the switch, lit while notes pass.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 1.5f, 0, 0xff000000 }; }
    // The hardest strike of the last input frame over 128 (0 for none); any thread.
    float StrikeLevel() const { return strikeLevel.load (std::memory_order_relaxed); }

private:
    bool BeginBlock() override;
    void NoticeVoice (const SkelmorFrame::Voice& voice) override;
    void EndBlock() override;
    bool Passes (const SkelmorFrame::Voice& voice) override;
    void SaveRuleSettings (ByteBuffer& writer) override;
    void LoadRuleSetting (const TextTreeNode& node) override;

    float blockThreshold = 0.0f;
    float blockLevel = 0.0f;
    std::atomic<float> strikeLevel { 0.0f };
};

class StrikeFilterProcessor final : public BeforeInstrumentProcessor
{
public:
    StrikeFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
};
