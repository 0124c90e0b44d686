#pragma once

#include "rack_api/SkelmorFrame.h"

#include <cstdint>
#include <span>
#include <vector>

// One voice of one block in a note script: the tracker's view of a note at that block.
struct NoteRow
{
    int32_t block;
    int32_t nid;
    int32_t age;
    int32_t string;
    int32_t key;
    float pitch;
    float pressure;
    float strike;
};

// The frame of one block: the script's rows of that block, in order, as voices whose rings end in the row's pitch
// and pressure.
SkelmorFrame ScriptedFrame (std::span<const NoteRow> rows, int32_t block);

// A voice as a tracker reports it at the given age.
SkelmorFrame::Voice ScriptedVoice (const NoteRow& row);

// The note ids of a frame's voices, in order.
std::vector<int32_t> NoteIds (const SkelmorFrame& frame);
