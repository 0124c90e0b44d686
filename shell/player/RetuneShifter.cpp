/*
 * Remembers a string's key and rate; processing leaves the samples exactly as given.
 */
#include "shell/player/RetuneShifter.h"

void RetuneShifter::Prepare (State& state, int32_t openStringKey, int32_t sampleRate)
{
    state.openStringKey = openStringKey;
    state.sampleRate = sampleRate;
}

void RetuneShifter::Process (State&, float*, int32_t, float, float)
{
}
