#pragma once

#include "instruments/bow/BowInstrument.h"
#include "modules/framework/AudioBlock.h"

#include <array>
#include <cstdint>

// One note of the block as the pick analysis and the body excitation see it.
struct BowNoteEntry
{
    const SkelmorFrame::Voice* voice = nullptr;
    uint8_t technique = 1; // 0 takes no pick
    double level = 0.0;    // the pick-attack knob for this note
    double muteWeight = 0.0;
    double attackGain = 1.0;
};

// Up to eight notes of a block; entry 0 is the lead.
struct BowNoteEntries
{
    std::array<BowNoteEntry, 8> entries {};
    int32_t count = 0;
};

// The mute weight and attack gain of a note entry for the body excitation: a slow, connected bowed swell lets a
// muted pick brush the body; envelope is the level of the instrument playing the entry's voice.
void SetExcitationWeights (BowNoteEntry& entry, const BowNoteControls& controls, double envelope);

// Scans a block of n samples of the string plane (none: no analysis) for pick onsets, captures each onset's first
// 5 ms as a pulse shape, credits it to the note whose part starts with it (or to none, a muted pick) and writes the
// block's excitation records for the body. The event is the block's pick, at most one.
void AnalyseArticulation (BowPickEvent& event, BowArticulation& articulation, const StringBuffer* strings,
                          const BowNoteEntries& entries, int32_t n);

// A captured pulse's peak and hardness: the share of its first third, 1 for a pulse that is over by then.
void FinishPickShape (BowPickShape& shape);

// The sounding part of the string plane that carries the voice's note; none for no voice.
const StringBuffer::StringRecord* FindNotePart (const StringBuffer& strings, const SkelmorFrame::Voice* voice);

// The capture to report for a block starting at position, given whether entry 0 is a new note.
void MakePickEvent (BowPickEvent& event, BowArticulation& articulation, const BowNoteEntries& entries, bool newNote,
                    uint64_t position);

// Adds to output the body's response to the block's pick attacks and, while no note is tracked, to the fret and
// string noise of the mixed plane at the fret-noise amount.
void RenderBodyExcitation (BowArticulation& articulation, const BowedCello& cello, const BowNoteEntries& entries,
                           float* output, double fretNoise);
