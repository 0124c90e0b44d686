#pragma once

#include "trackers/bass/Level1TrackingModule.h"

#include <atomic>
#include <cstdint>
#include <string>

struct LoadData;

// "Bolmar 3": the bass tracker from E1 (a bass) or E2 (a guitar played as a bass), one or two notes at a time. Its
// saved state holds the polyphony and the lowest note; the knobs come with the patch's parameter sources.
class Bolmar3Module final : public Level1TrackingModule
{
public:
    // "E1 BASS" (28) or "E2 GUITAR" (40).
    class LowestNoteSelector final : public SkelmorModule::SlotMachineSelector
    {
    public:
        LowestNoteSelector() : SlotMachineSelector (1) {}
        int32_t Count() override { return 2; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override { lowestNote.exchange (item == 1 ? 40 : 28); }
        int32_t Current() override { return lowestNote.load() == 40 ? 1 : 0; }

        std::atomic<int32_t> lowestNote { 28 };
    };

    Bolmar3Module (ModuleAPI& moduleApi, DedicatedInputSource& input);
    // Stops the worker while this object is whole: the analysis asks it for the lowest note.
    ~Bolmar3Module() override;

    int32_t GetLowestNote() override { return lowestNoteSelector.lowestNote.load(); }
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    LowestNoteSelector lowestNoteSelector;

private:
    Texture* lowestNoteTexture = nullptr;
};
