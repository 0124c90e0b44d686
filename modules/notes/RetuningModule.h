#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/views/SlotMachineSelector.h"
#include "modules/notes/MicrotonalModule.h"
#include "modules/notes/NoteModuleProcessors.h"
#include "modules/notes/RekeyedVoices.h"

#include <atomic>
#include <cstdint>

// "Retuning": spreads the twelve semitones of every octave over an equal-step scale of 6 to 18 degrees from a key
// centre; each degree can be pushed up or down by up to one step or switched off. Once a Scala tuning is imported or
// loaded, the embedded MicrotonalModule takes over the notes, the saved state and the lower panel for good.
class RetuningModule final : public SkelmorModule, private RekeyedVoices::KeyMap
{
public:
    static constexpr int32_t degreeCount = 20;
    static constexpr float scaleRange = 12.0f;

    RetuningModule (ModuleAPI& moduleApi, const LoadData& saved);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* Process (AudioBlock*, SkelmorFrame* frame, bool*) override { return frame; }
    // The retuned pitch: keys move to their degree's place; bends between two keys are stretched with the step.
    float MapPitch (float pitch);
    std::string LoadResource (const std::string& path) override { return microtonal.LoadResource (path); }
    bool SaveSettings (ByteBuffer& writer) override;
    bool LoadState (const LoadData& state) override;
    void DrawHeader (const std::string& title) override;
    void DrawParameter (int32_t index, Texture* texture, bool highlight) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t, int32_t) override { return { 3.0f, 0, 0xff000000 }; }

    int32_t NotesInScale() const { return notesInScale.load (std::memory_order_relaxed); }
    int32_t KeyCenter() const { return keyCenter.load (std::memory_order_relaxed); }
    // Clamped to the selectors' ranges (6..18 degrees, keys 28..92); a new count resets every degree.
    void SetNotesInScale (int32_t count);
    void SetKeyCenter (int32_t key);
    bool DegreeEnabled (int32_t degree) const;
    bool ScalaMode() const { return microtonal.TuningLoaded(); }
    MicrotonalModule& Microtonal() { return microtonal; }

    class RootSelector final : public DarkSlotMachineSelector
    {
    public:
        explicit RootSelector (RetuningModule& owner) : DarkSlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 65; }
        std::string ItemText (int32_t item) override;
        void DoAction (int32_t item) override;
        int32_t Current() override { return module.KeyCenter() - 28; }

    private:
        RetuningModule& module;
    };

    class NumNotesInScaleSelector final : public DarkSlotMachineSelector
    {
    public:
        explicit NumNotesInScaleSelector (RetuningModule& owner) : DarkSlotMachineSelector (1), module (owner) {}
        int32_t Count() override { return 13; }
        std::string ItemText (int32_t item) override { return std::to_string (item + 6); }
        void DoAction (int32_t item) override { module.SetNotesInScale (item + 6); }
        int32_t Current() override { return module.NotesInScale() - 6; }

    private:
        RetuningModule& module;
    };

private:
    int32_t RetunedKey (const SkelmorFrame::Voice& input) override;
    float RetunedPitch (float pitch) override { return MapPitch (pitch); }
    bool Plays (const SkelmorFrame::Voice& input) override;
    int32_t LowestKey() const override { return 11; }
    int32_t LatestStartAge() const override { return 9; }

    float DegreeValue (int32_t degree);
    float KeyPosition (int32_t key);
    int32_t DegreeOf (float pitch) const;
    void ResetDegree (int32_t degree, bool enabled);
    void RedrawDegrees();
    void DragDegree (int32_t degree, float dx, float dy);

    MicrotonalModule microtonal;
    RekeyedVoices voices;
    std::atomic<int32_t> notesInScale { 12 };
    std::atomic<int32_t> keyCenter { 40 };
    int32_t grabbedDegree = -1;
    // Written by the audio thread, read by the face.
    std::atomic<bool> playedDegrees[100] {};
    Texture* importButton = nullptr;
    Texture* selectorTextures[2] {};
    RootSelector rootSelector { *this };
    NumNotesInScaleSelector notesSelector { *this };
};

class RetuningProcessor final : public BeforeInstrumentProcessor
{
public:
    RetuningProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
};
