#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/sequencing/AbstractGridModule.h"

#include <array>
#include <cstdint>

// "Sequencer": plays a drawn grid of 15 rows by 16 sixteenth-note steps while the transport runs. A row is a degree
// of the key's major or minor scale, a semitone around the key or a drum of the General MIDI map; a cell's value is
// the loudness, and a run of equal cells in a row is one tied note.
class SequencerModule final : public AbstractGridModule<4, 15, 16>
{
public:
    static constexpr std::array<int32_t, rows> drumKeys { 35, 38, 41, 43, 45, 47, 48, 50, 42, 44, 46, 49, 51, 52, 55 };

    explicit SequencerModule (ModuleAPI& moduleApi);

    SkelmorFrame* ProcessNotes (SkelmorFrame* in) override;
    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // The key row r plays in the current key.
    int32_t RowKey (int32_t row) const;
    // Strike and pressure of a cell value; 0 for an empty cell.
    static float Loudness (uint8_t value);
};

class SequencerProcessor final : public ModuleHostProcessor
{
public:
    SequencerProcessor (ModuleAPI& motherApi, PluginHostID hostId, const LoadData& state);
    SequencerModule& GetSequencer() const { return *static_cast<SequencerModule*> (module); }
};
