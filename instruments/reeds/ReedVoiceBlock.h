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
        // The slot whose voice writes the output, using the shared detector; the others add to it.
        int32_t leadVoice = 0;
        PickDetector* leadDetector = nullptr;
        // The instrument the knob chose in the previous block.
        int32_t previousInstrument = 0;
    };

    // The reed that plays pitch when kind is chosen: kind within its range, else the family's instrument that
    // reaches it (from the top when the pitch lies below kind's range, from the bottom above), else the bassoon
    // below and the clarinet in Eb above. Kinds outside 1..5 count as the English horn.
    uint32_t ChooseReedInstrument (uint32_t kind, double pitch);

    // One block of slot k's voice: the instrument that plays its note, a new note's breath and tongue stroke (a slur
    // keeps the running breath), the pick detector and the samples, written by the lead voice and added by the
    // others; without a note the voice releases.
    void RenderReedVoiceBlock (ReedBlockContext& context, int32_t k);
}
