#pragma once

#include "modules/notes/NoteFilterModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/notes/NoteModuleProcessors.h"

#include <atomic>

// "Pitch Filter": lets through the notes whose MIDI key lies in FROM..TO (none when FROM is above TO).
class PitchFilterModule final : public NoteFilterModule
{
public:
    PitchFilterModule (ModuleAPI& moduleApi, const LoadData& saved);

    int32_t FromKey() const { return fromKey.load (std::memory_order_relaxed); }
    int32_t ToKey() const { return toKey.load (std::memory_order_relaxed); }
    // The reels' choices; any thread, acting on notes that start afterwards.
    void SetFromKey (int32_t key) { fromKey.store (key, std::memory_order_relaxed); }
    void SetToKey (int32_t key) { toKey.store (key, std::memory_order_relaxed); }

    void DrawHeader (const std::string& title) override;
    // The FROM and TO reels and the switch, lit while notes pass.
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 1.5f, 0, 0xff000000 }; }

    // A reel over the MIDI keys that sets one end of the range.
    class KeySelector final : public DarkSlotMachineSelector
    {
    public:
        KeySelector (PitchFilterModule& owner, bool lowEnd) : DarkSlotMachineSelector (1), module (owner), low (lowEnd) {}
        int32_t Count() override { return 127; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override;

    private:
        PitchFilterModule& module;
        bool low;
    };

    KeySelector lowSelector { *this, true };
    KeySelector highSelector { *this, false };

private:
    bool Passes (const SkelmorFrame::Voice& voice) override;
    void SaveRuleSettings (ByteBuffer& writer) override;
    void LoadRuleSetting (const TextTreeNode& node) override;

    std::atomic<int32_t> fromKey { 40 };
    std::atomic<int32_t> toKey { 64 };
    Texture* reelTextures[2] {};
};

class PitchFilterProcessor final : public BeforeInstrumentProcessor
{
public:
    PitchFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
};
