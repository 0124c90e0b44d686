/*
 * Runs a comb filter over a ring buffer that stores the fed-back signal v rather than the raw
 * input. Process reads the settings once per call, so a change made meanwhile waits for the next
 * block.
 */
#include "dsp/effects/UniversalDelayLine.h"

#include <algorithm>

// At least two slots, so that the clamp range 1..size - 1 in Process is never empty.
UniversalDelayLine::UniversalDelayLine (int32_t maximumDelay) : line ((size_t) std::max (maximumDelay, 2), 0.0f) {}

void UniversalDelayLine::Process (const float* input, float* output, int32_t n)
{
    const auto size = (int32_t) line.size();
    const int32_t d = std::clamp (delay.load (std::memory_order_relaxed), 1, size - 1);
    const float b = blend.load (std::memory_order_relaxed);
    const float fb = feedback.load (std::memory_order_relaxed);
    const float ff = feedforward.load (std::memory_order_relaxed);
    // With size 8, writeIndex 2 and d 3, this reads slot 7.
    int32_t readIndex = writeIndex - d < 0 ? writeIndex - d + size : writeIndex - d;
    for (int32_t i = 0; i < n; ++i)
    {
        const float delayed = line[(size_t) readIndex];
        const float v = input[i] + fb * delayed;
        line[(size_t) writeIndex] = v;
        output[i] = b * v + ff * delayed;
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
        readIndex = readIndex + 1 == size ? 0 : readIndex + 1;
    }
}

void UniversalDelayLine::Clear()
{
    std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}
