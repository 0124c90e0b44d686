#pragma once

#include "modules/framework/SkelmorModule.h"
#include "modules/midi/QuantizeVoicesToSemitones.h"
#include "modules/notes/NoteModuleProcessors.h"

#include <cstdint>

// "Chromatic": every note starts on its nearest semitone; a bend past the allowed range ends the note and starts
// one on the new semitone, smaller bends glide (with no range allowed, every semitone restrikes). Switched off, notes
// glide freely but still start on the grid. On eight-channel audio each string is shifted onto the same grid.
class ChromaticModule final : public SkelmorModule
{
public:
    explicit ChromaticModule (ModuleAPI& moduleApi);

    bool IsNoteEffect() const override { return true; }
    bool IsBeforeInstrument() const override { return true; }
    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    SkelmorFrame* ProcessBlock (AudioBlock* audio, SkelmorFrame* frame, bool* extra) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;
    PanelSize GetPanelSize (int32_t slot, int32_t columns) override;

    // Bends of up to range semitones (0 to 4) glide; a restruck note takes the played strike when preserveStrike,
    // else its current pressure. Neither is on the face or in the saved state: a module starts with 0 and false.
    void SetMaxBendRange (int32_t range) { maxBendRange = range; }
    void SetPreserveStrike (bool preserve) { preserveStrike = preserve; }

private:
    SkelmorFrame output;
    QuantiserIdMap idMap;
    int32_t maxBendRange = 0;
    bool preserveStrike = false;
};

class ChromaticProcessor final : public StringPitchModifier
{
public:
    ChromaticProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ChromaticModule& GetChromatic() const { return *static_cast<ChromaticModule*> (module); }
};
