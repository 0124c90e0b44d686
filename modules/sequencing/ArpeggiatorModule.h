#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/sequencing/AbstractGridModule.h"

#include <cstdint>

// "Arpeggiator": turns the held notes into a line of one voice. Its 5 rows name the held notes from the lowest up,
// or octaves of them; every step plays the note of its active row, drawn at each bar start when a step has several,
// and a note goes on while the row it came from stays active.
class ArpeggiatorModule final : public AbstractGridModule<4, 5, 16>
{
public:
    explicit ArpeggiatorModule (ModuleAPI& moduleApi);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Fills pattern 0 of the edit grid with the rising and falling line over all five rows.
    void WriteDefaultGrid();

    // The held note (1 = the lowest) and the shift in semitones that row r plays with n notes held; note 0 for none.
    struct RowNote
    {
        int32_t note;
        int32_t shift;
    };
    static RowNote NoteOfRow (int32_t row, int32_t heldCount);

private:
    void StartVoice (const SkelmorFrame& in, int32_t row);
};

class ArpeggiatorProcessor final : public ModuleHostProcessor
{
public:
    ArpeggiatorProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    ArpeggiatorModule& GetArpeggiator() const { return *static_cast<ArpeggiatorModule*> (module); }
};
