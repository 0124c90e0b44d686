#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/notes/NoteModuleProcessors.h"

#include <atomic>
#include <cstdint>

// "Auto Bassist" keeps one note of those at or below the split key, the lowest; "Auto Melody" one of those at or
// above it, the highest. The kept note is the module's own: a fresh note id, a pitch in whole semitones, and from
// frame to frame it follows the nearest established input note by pitch rather than by note id.
class BassFilterModule final : public SkelmorModule
{
public:
    enum Mode : uint8_t
    {
        bass = 0,
        melody = 1
    };

    static constexpr int32_t enableParameter = 0;

    BassFilterModule (ModuleAPI& moduleApi, Mode filterMode, const LoadData& saved);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawHeader (const std::string& title) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 1.5f, 0, 0xff000000 }; }

    int32_t SplitKey() const { return splitKey.load (std::memory_order_relaxed); }
    // Any thread; acts at the next admission.
    void SetSplitKey (int32_t key) { splitKey.store (key, std::memory_order_relaxed); }
    const SkelmorFrame& HeldFrame() const { return held; }

    // A reel over keys 28..99 that sets the split key.
    class HighestBassPitchSelector final : public DarkSlotMachineSelector
    {
    public:
        explicit HighestBassPitchSelector (BassFilterModule& owner) : DarkSlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 64; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { module.SetSplitKey (item + 28); }
        int32_t Current() override { return module.SplitKey() - 28; }

    private:
        BassFilterModule& module;
    };

    HighestBassPitchSelector splitSelector { *this };

private:
    // Whether the voice lies beyond every held voice on the mode's side.
    bool Beyond (const SkelmorFrame::Voice& voice) const;

    const Mode mode;
    std::atomic<int32_t> splitKey { 57 };
    Texture* reelTexture = nullptr;
    SkelmorFrame held;
    std::atomic<int32_t> heldCount { 0 };
};

class BassFilterProcessor final : public BeforeInstrumentProcessor
{
public:
    BassFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    BassFilterModule& GetFilter() const { return *static_cast<BassFilterModule*> (module); }
};

class MelodyFilterProcessor final : public BeforeInstrumentProcessor
{
public:
    MelodyFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    BassFilterModule& GetFilter() const { return *static_cast<BassFilterModule*> (module); }
};
