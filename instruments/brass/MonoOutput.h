#pragma once

#include "modules/framework/AudioBlock.h"

#include <algorithm>
#include <iterator>

namespace brass
{
    // The block made mono and silent, for an instrument's samples to replace the slot's audio.
    inline MonoBuffer* SilentMono (AudioBlock& audio)
    {
        audio.layout = AudioBlock::mono;
        MonoBuffer* out = audio.GetMono();
        std::fill (std::begin (out->samples), std::end (out->samples), 0.0f);
        return out;
    }
}
