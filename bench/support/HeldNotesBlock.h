#pragma once

#include "bench/support/HopTimer.h"
#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"
#include "tests/support/NoteFrameScript.h"

#include <span>

// A mono 128-frame block that a node's processor fills while the script's notes are held: each block hands it the
// frame's voices as they stand, then they are one block older.
class HeldNotesBlock
{
public:
    explicit HeldNotesBlock (std::span<const NoteRow> rows) : frame (ScriptedFrame (rows, 0)) { block.GetMono(); }

    // One block through the processor; with a timer, only the processor's own call is timed.
    template <typename Processor>
    void Process (Processor& processor, HopTimer* timer = nullptr)
    {
        block.SetChannelCount (1);
        SkelmorFrame in = frame;
        if (timer != nullptr)
            timer->Time ([&] { processor.ProcessBlock (block, &in, &extra); });
        else
            processor.ProcessBlock (block, &in, &extra);
        for (int32_t v = 0; v < frame.count; ++v)
            ++frame.voices[v].age;
    }

private:
    AudioBlock block { AudioBlock::mono, 128 };
    SkelmorFrame frame;
    bool extra = false;
};
