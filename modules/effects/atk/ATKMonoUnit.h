#pragma once

#include <cstdint>

// One channel's signal path of an ATKEffect. Its filters keep their memories from one call to the next.
class ATKMonoUnit
{
public:
    virtual ~ATKMonoUnit() = default;

    // Builds or resets the path for the rate: allocates, so never on the audio thread.
    virtual void Prepare (int32_t sampleRate) = 0;
    // Exactly n samples from input into output.
    virtual void Process (const float* input, float* output, int32_t n) = 0;
};
