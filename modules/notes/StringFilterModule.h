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

    // Whether the last working block held a voice on the string; any thread.
    bool StringSounds (int32_t string) const { return stringHasVoice[(size_t) string].load (std::memory_order_relaxed); }

private:
    bool BeginBlock() override;
    void NoticeVoice (const SkelmorFrame::Voice& voice) override;
    bool Passes (const SkelmorFrame::Voice& voice) override;
    void SaveRuleSettings (ByteBuffer& writer) override;
    void LoadRuleSetting (const TextTreeNode& node) override;

    std::array<std::atomic<bool>, stringCount> stringHasVoice {};
};

class StringFilterProcessor final : public ModuleHostProcessor
{
public:
    StringFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
};
