#pragma once

#include "modules/notes/NoteFilterModule.h"
#include "modules/framework/ModuleHostProcessor.h"

#include <array>
#include <atomic>

// "String Filter": one switch per string of a guitar with string separation. New notes on a switched-off string are
// dropped, and the audio channel of a switched-off string is silenced on every eight-channel block.
class StringFilterModule final : public NoteFilterModule
{
public:
    static constexpr int32_t stringCount = 6;

    StringFilterModule (ModuleAPI& moduleApi, const LoadData& saved);

    bool IsNoteEffect() const override { return true; }
    bool UsesStrings() const override { return true; }
    SkelmorFrame* Process (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void DrawHeader (const std::string& title) override;
    // The six string buttons: a click toggles the string's switch.
    void DrawOverlay (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 0.0f, 0, 0xff000000 }; }

    // Whether the last working block held a voice on the string; any thread.
    bool StringSounds (int32_t string) const { return stringHasVoice[(size_t) string].load (std::memory_order_relaxed); }

private:
    bool BeginBlock() override;
    void NoticeVoice (const SkelmorFrame::Voice& voice) override;
    bool Passes (const SkelmorFrame::Voice& voice) override;
    void SaveRuleSettings (ByteBuffer& writer) override;
    void LoadRuleSetting (const TextTreeNode& node) override;

    // Draws a string's button again when its switch changed since it was last drawn, or when forced.
    void RedrawStringButton (int32_t string, bool forced);

    std::array<std::atomic<bool>, stringCount> stringHasVoice {};
    Texture* buttonTextures[stringCount] {};
    bool drawnSwitchState[stringCount] { true, true, true, true, true, true };
};

class StringFilterProcessor final : public ModuleHostProcessor
{
public:
    StringFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
};
