#pragma once

#include "instruments/reeds/WindVoiceAllocation.h"

#include <cstdint>

struct StringBuffer;

namespace reeds
{
    // One reed voice's render state as the reed module prepares and reads it: the instrument sounding, the key
    // level of the panel, the breath level, the release and the note flags, with the constants its preparation
    // sets for the rate and the slot.
    struct ReedVoice
    {
        // Sets the voice for rate and slot k: every state cleared, the knob copies at their defaults, the noise seed
        // and the vibrato phase spread over the slots.
        void Prepare (int32_t k, double rate);
        // Stops the voice where it is; the rate's constants stay.
        void Silence();

        int32_t instrument = 0;
        double fs = 48000.0, inverseFs = 1.0 / 48000.0;
        double keyLevel = -1.0;
        double breathLevel = 0.0;
        double releaseTime = 0.0;
        bool held = false;
        bool sounding = false;
        double breath = 0.65, embouchure = 0.5, tongue = 0.6, crescendo = 0.0, vibrato = 0.32;
        double pitch = 60.0, targetPitch = 60.0, frequency = 261.63;
        uint32_t noise = 0;
        double phase = 0.0;
    };

    struct ReedVoiceSlot : WindSlot
    {
        ReedVoice voice;
    };

    using ReedNoteRequest = NoteControl;

    // One block of the reed section as each voice's render takes it.
    struct ReedBlockContext
    {
        ReedVoiceSlot* slots = nullptr;
        const ReedNoteRequest* assignment[windVoiceSlots] {};
        bool poly = true;
        int32_t preferredInstrument = 0;
        double pickAttack = 0.0;
        float* out = nullptr;
        int32_t count = 0;
        const StringBuffer* strings = nullptr;
        const float* monoPick = nullptr;
        // The slot whose voice writes the output; the others add to it.
        int32_t leadVoice = 0;
    };

    // One block of slot k's voice: its note (or its release) recorded in the slot, its samples written (the lead
    // voice) or added into the context's output. The voice stays sounding until its release has ended.
    void RenderReedVoiceBlock (ReedBlockContext& context, int32_t k);
}
