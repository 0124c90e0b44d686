#include "instruments/reeds/ReedVoiceBlock.h"

namespace reeds
{
    // Until the block step plays the reed models, a voice keeps its notes, releases and slot records and sounds
    // nothing.
    void RenderReedVoiceBlock (ReedBlockContext& context, int32_t k)
    {
        ReedVoiceSlot& slot = context.slots[k];
        ReedVoice& v = slot.voice;
        const ReedNoteRequest* note = context.assignment[k];
        if (note != nullptr)
        {
            slot.noteId = note->noteId;
            slot.pitch = note->pitch;
            slot.age = note->age;
            slot.string = note->string;
            slot.hadNote = true;
            v.kind = (uint32_t) context.preferredInstrument;
            v.targetPitch = note->pitch;
            v.gate = v.active = true;
            v.releaseTime = 0.0;
        }
        else
        {
            slot.hadNote = false;
            v.gate = false;
            if (v.active)
            {
                v.releaseTime += context.count * v.invRate;
                v.active = v.releaseTime <= 0.4;
            }
        }
        if (k == context.leadVoice)
            for (int32_t i = 0; i < context.count; ++i)
                context.out[i] = 0.0f;
        slot.lastNoteId = note != nullptr ? note->noteId : 0;
    }
}
