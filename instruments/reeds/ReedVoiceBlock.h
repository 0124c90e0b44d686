#pragma once

#include "instruments/reeds/ReedVoice.h"
#include "instruments/reeds/WindVoiceAllocation.h"

#include <cstdint>


namespace reeds
{
    struct ReedVoiceSlot : WindSlot
    {
        ReedVoice voice;
    };

    using ReedNoteRequest = NoteControl;

    // One block of the reed section as each voice's render takes it: the section's block with the slots, the note
    // of each slot and the lead.
    struct ReedBlockContext : WindBlock
    {
        ReedVoiceSlot* slots = nullptr;
        const ReedNoteRequest* assignment[windVoiceSlots] {};
        // The slot whose voice writes the output; the others add to it.
        int32_t leadVoice = 0;
    };

    // One block of slot k's voice: its note (or its release) recorded in the slot, its samples written (the lead
    // voice) or added into the context's output. The voice stays sounding until its release has ended.
    void RenderReedVoiceBlock (ReedBlockContext& context, int32_t k);
}
