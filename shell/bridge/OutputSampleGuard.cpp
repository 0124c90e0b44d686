/*
 * Overwrites only samples that IsSoundSample rejects, testing for finiteness before sign so that
 * an infinity becomes silence rather than full level.
 */
#include "shell/bridge/OutputSampleGuard.h"

#include "common/LoudestSample.h"

#include <cmath>

int MendOutputSamples (float* samples, int count) noexcept
{
    int mended = 0;
    for (int i = 0; i < count; ++i)
    {
        const float sample = samples[i];
        if (IsSoundSample (sample))
            continue;
        ++mended;
        samples[i] = ! std::isfinite (sample) ? 0.0f : sample > 0.0f ? kLoudestSample : -kLoudestSample;
    }
    return mended;
}
