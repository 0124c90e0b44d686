#pragma once

#include "modules/effects/sustainer/SustainDisplay.h"
#include "modules/effects/sustainer/SustainVoiceSlot.h"
#include "rack_api/SkelmorFrame.h"

#include <cstdint>

class SustainVeskUnit;

// The note that stands for one followed string record.
struct SustainStringEntry
{
    void Clear();

    // The string record's id; 0 for a free entry.
    uint64_t id = 0;
    // The record's age expected at the next block.
    uint64_t expectedAge = 0;
    SkelmorFrame::Voice voice;
};

// The sustainer's note side: keeps the notes of sustained strings in the frame, their pressure following the sustain
// level, so that instruments further down keep playing; without a string plane it holds the notes that leave the
// frame, decaying at the set rate, or unchanged while frozen. Audio thread only; nothing is allocated per block.
class SustainFrameState
{
public:
    static constexpr int32_t entryCount = 8;

    SustainFrameState();

    // No output voices, every entry free, neither flag.
    void Reset();
    // One block after the engine ran: the frame to hand on, the input itself when nothing changed. strings is the
    // block's string plane after the engine, or null; decay is in dB per second.
    SkelmorFrame* Process (SkelmorFrame& input, const StringBuffer* strings, const SustainVeskUnit& engine,
                           const SustainSettings& settings, double decay);
    // The records of the output notes that the strings left room for (see FillSustainDisplay for the strings).
    void AddNoteRecords (SustainDisplaySnapshot& snapshot, const SkelmorFrame& input) const;

    const SkelmorFrame& GetOutput() const { return output; }
    bool IsFrozen() const { return frozen; }

private:
    void SustainStrings (const SkelmorFrame& input, const StringBuffer& strings, const SustainVeskUnit& engine,
                         bool enable);
    void SustainNotes (const SkelmorFrame& input, bool enable, bool unfreezing, bool noStrings, bool anyNew,
                       double decay);
    // A copy of the voice one step on: pitch and brightness repeated, the given pressure, one frame older.
    void AppendAdvanced (const SkelmorFrame::Voice& voice, float pressure, float brightnessGain);

    SustainStringEntry entries[entryCount];
    SkelmorFrame output;
    // The output as it was after the previous block.
    SkelmorFrame previous;
    struct Pending
    {
        int32_t entry;
        float pressure;
    };
    Pending pending[entryCount] {};
    bool changed = false;
    bool frozen = false;
    bool hadStrings = false;
};
