/*
 * Writes each input sample into a ring buffer, then reads back between two older samples at that
 * sample's own delay.
 */
#include "dsp/effects/VariableDelayLine.h"

#include <algorithm>
#include <cmath>

VariableDelayLine::VariableDelayLine (int32_t maximumDelay) : line ((size_t) std::max (maximumDelay, 3), 0.0f) {}

void VariableDelayLine::Process (const float* input, const float* delays, float* output, int32_t n)
{
    const auto size = (int32_t) line.size();
    // The older neighbour lies k + 1 samples back, at most size - 1, so it never wraps onto the
    // sample just written.
    const auto longest = (float) (size - 2);
    for (int32_t i = 0; i < n; ++i)
    {
        // Stored before reading, so a delay of 0 returns the current input.
        line[(size_t) writeIndex] = input[i];
        const float d = std::clamp (delays[i], 0.0f, longest);
        const auto k = (int32_t) d;
        const float f = d - (float) k;
        int32_t newer = writeIndex - k;
        newer += newer < 0 ? size : 0;
        const int32_t older = newer == 0 ? size - 1 : newer - 1;
        output[i] = (1.0f - f) * line[(size_t) newer] + f * line[(size_t) older];
        writeIndex = writeIndex + 1 == size ? 0 : writeIndex + 1;
    }
}

void VariableDelayLine::Clear()
{
    std::fill (line.begin(), line.end(), 0.0f);
    writeIndex = 0;
}
