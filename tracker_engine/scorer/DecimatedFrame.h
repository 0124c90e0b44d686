#pragma once

#include <cstdint>

// The scorer's periodicity analysis input: the capture decimated by four (signalA) and what is left of it after its
// periodic prediction is removed (signalB), both newest sample first, with the Hann window the harmonics are read
// through.
struct DecimatedFrame
{
    const float* signalA = nullptr;
    const float* signalB = nullptr;
    const double* window = nullptr;
    int32_t windowLength = 0;
    // The decimated rate in Hz.
    double rate = 0.0;
};
