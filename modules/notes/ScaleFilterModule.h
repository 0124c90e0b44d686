#pragma once

#include "ui/views/SlotMachineSelector.h"
#include "modules/notes/NoteFilterModule.h"
#include "modules/notes/NoteModuleProcessors.h"

#include <atomic>
#include <cstdint>

// "Scale Filter": lets through the notes whose pitch class lies in the scale of a root and a mode (CHROMATIC,
// MAJOR, MINOR). Every sounding note is judged again each frame, so a note that bends into the scale starts to pass
// while it sounds; one that passes keeps passing.
class ScaleFilterModule final : public NoteFilterModule
{
public:
    enum ScaleMode : int32_t
    {
        chromatic = 0,
        major = 1,
        minor = 2
    };

    ScaleFilterModule (ModuleAPI& moduleApi, const LoadData& saved);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 1.5f, 0, 0xff000000 }; }

    int32_t Root() const { return root.load (std::memory_order_relaxed); }
    int32_t Mode() const { return mode.load (std::memory_order_relaxed); }
    // Any thread; a root outside 0..11 is taken mod 12.
    void SetRoot (int32_t pitchClass);
    void SetMode (int32_t scaleMode) { mode.store (scaleMode, std::memory_order_relaxed); }

    // The root reel (C..B) or the mode reel; lit while notes pass or under the pointer.
    class ScaleSelector final : public DarkSlotMachineSelector
    {
    public:
        ScaleSelector (ScaleFilterModule& owner, bool rootReel) : DarkSlotMachineSelector (1), module (owner), rootItems (rootReel) {}
        int32_t Count() override { return rootItems ? 12 : 3; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override { return rootItems ? module.Root() : module.Mode(); }
        float HitTest (const Sprite& area, const MouseState& mouse) override;

    private:
        ScaleFilterModule& module;
        bool rootItems;
    };

    ScaleSelector rootSelector { *this, true };
    ScaleSelector keySelector { *this, false };

private:
    bool Passes (const SkelmorFrame::Voice& voice) override;
    void SaveRuleSettings (ByteBuffer& writer) override;
    void LoadRuleSetting (const TextTreeNode& node) override;

    std::atomic<int32_t> root { 0 };
    std::atomic<int32_t> mode { major };
    Texture* reelTextures[2] {};
};

class ScaleFilterProcessor final : public BeforeInstrumentProcessor
{
public:
    ScaleFilterProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ScaleFilterModule& GetFilter() const { return *static_cast<ScaleFilterModule*> (module); }
};
