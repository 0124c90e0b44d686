#pragma once

#include <cstdint>

// The note-tuned pitch shifter of one guitar string. Until the note-transformer services land it leaves the
// samples as they are; the output stage already calls it with the reference pitch and shift it will need.
namespace RetuneShifter
{
    struct State
    {
        int32_t openStringKey = 0;
        int32_t sampleRate = 0;
    };

    void Prepare (State& state, int32_t openStringKey, int32_t sampleRate);
    void Process (State& state, float* samples, int32_t count, float referencePitch, float shiftSemitones);
}
