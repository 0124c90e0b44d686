#include "instruments/reeds/ReedVoice.h"

#include <cmath>

namespace reeds
{
    void ReedVoice::Prepare (int32_t k, double rate)
    {
        *this = ReedVoice();
        fs = rate;
        inverseFs = 1.0 / rate;
        noise = (uint32_t) k * 2654435769u + 3118937813u;
        const double spread = k * 0.38196601125;
        phase = spread - std::floor (spread);
    }

    void ReedVoice::Silence()
    {
        held = sounding = false;
        breathLevel = 0.0;
        releaseTime = 0.0;
        keyLevel = -1.0;
    }

    // Until the reed models play, a voice keeps its notes, releases and slot records and sounds nothing.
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
            v.instrument = context.preferredInstrument;
            v.targetPitch = note->pitch;
            v.held = v.sounding = true;
            v.releaseTime = 0.0;
        }
        else
        {
            slot.hadNote = false;
            v.held = false;
            if (v.sounding)
            {
                v.releaseTime += context.count * v.inverseFs;
                v.sounding = v.releaseTime <= 0.4;
            }
        }
        if (k == context.leadVoice)
            for (int32_t i = 0; i < context.count; ++i)
                context.out[i] = 0.0f;
        slot.lastNoteId = note != nullptr ? note->noteId : 0;
    }
}
