#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/midi/QuantizeVoicesToSemitones.h"
#include "modules/sequencing/AbstractGridModule.h"

#include <cstdint>

// "Shredder": follows every played note and moves it, block by block, by the scale degree its grid gives the step
// (rows -7..+7 degrees, one active row per step drawn at each bar start), in whichever of a major, a natural minor
// and a third scale built on the note fits the chosen key best. Every change of degree re-strikes the note.
class ShredderModule final : public AbstractGridModule<4, 15, 16>
{
public:
    explicit ShredderModule (ModuleAPI& moduleApi);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Fills pattern 0 of the edit grid with the root row in every step.
    void WriteDefaultGrid();
    // The scale (0 major, 1 natural minor, 2 third scale) that fits the key best for a note.
    static int32_t ChooseScale (int32_t note, uint32_t keyMask);
    // The pitch classes of the key set with the selectors (natural minor for MINOR, major otherwise), bit 0 for C.
    uint32_t KeyMask() const;
    // The followed voices, one per incoming voice, with their incoming ids.
    const SkelmorFrame& Followed() const { return outputFrame; }

private:
    void Follow (const SkelmorFrame& in);
    void Shred (int32_t step);

    QuantiserIdMap voiceIdMap;
    SkelmorFrame shredFrame;
};

class ShredderProcessor final : public ModuleHostProcessor
{
public:
    ShredderProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ShredderModule& GetShredder() const { return *static_cast<ShredderModule*> (module); }
};
