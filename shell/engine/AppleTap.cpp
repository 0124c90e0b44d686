/*
 * Turns capture buffers of differing layouts into two equally long channels at the owner's rate.
 * DeliverTapInput drives the path: SplitChannels fills the split arrays, Resample reads them into
 * the out arrays, and the callback receives the result. The fractional read position is carried
 * from one delivery to the next, so consecutive buffers join without a jump. Start fails here
 * without touching any state, so deliveries return at once unless something else sets running.
 */
#include "shell/engine/AppleTap.h"

#include <algorithm>
#include <cstdio>

AppleTapImplementation::AppleTapImplementation (void* ownerToUse) : owner (ownerToUse) {}

AppleTapImplementation::~AppleTapImplementation()
{
    if (running.load() != 0)
        Stop();
}

int32_t AppleTapImplementation::Start (uint32_t, Callback)
{
    std::fputs ("System audio capture is not supported on this platform\n", stderr);
    return -1;
}

void AppleTapImplementation::Stop()
{
    // Cleared first, so new deliveries turn back at their first check before the callback goes.
    running.exchange (0);
    callback.store (nullptr);
}

int AppleTapImplementation::SplitChannels (const InputBuffer* buffers, int bufferCount, uint32_t channels,
                                           float* a, float* b, int maxCount)
{
    if (buffers == nullptr || bufferCount <= 0 || buffers[0].data == nullptr || buffers[0].sampleCount <= 0)
        return 0;

    const auto& first = buffers[0];

    if (channels >= 2 && bufferCount > 1)
    {
        const auto& second = buffers[1];
        if (second.data == nullptr)
            return 0;
        // The shorter buffer sets the length, so neither copy reads past its input.
        const int n = std::min ({ first.sampleCount, second.sampleCount, maxCount });
        std::copy (first.data, first.data + n, a);
        std::copy (second.data, second.data + n, b);
        return n;
    }

    if (channels >= 2)
    {
        // Interleaved: 960 samples in 4 channels make 240 frames, of which channels 0 and 1 are
        // taken.
        const int n = std::min ((int) (first.sampleCount / (int64_t) channels), maxCount);
        for (int i = 0; i < n; ++i)
        {
            a[i] = first.data[(size_t) i * channels];
            b[i] = first.data[(size_t) i * channels + 1];
        }
        return n;
    }

    const int n = std::min (first.sampleCount, maxCount);
    std::copy (first.data, first.data + n, a);
    std::copy (first.data, first.data + n, b);
    return n;
}

int AppleTapImplementation::Resample (const float* a, const float* b, int n, double step, double& readPosition,
                                      float* outA, float* outB, int maxCount)
{
    int k = 0;
    double p = readPosition;

    while (p < n && k < maxCount)
    {
        const int i = (int) p;
        // The last frame has no right neighbour in this buffer, so its value is held.
        if (i + 1 < n)
        {
            const float f = (float) (p - i);
            outA[k] = a[i] * (1.0f - f) + a[i + 1] * f;
            outB[k] = b[i] * (1.0f - f) + b[i + 1] * f;
        }
        else
        {
            outA[k] = a[i];
            outB[k] = b[i];
        }
        ++k;
        p += step;
    }

    // With n = 4 and step 1.5, positions 0, 1.5 and 3 are written, p ends at 4.5, and the next
    // call starts at 0.5.
    readPosition = std::max (0.0, p - n);
    return k;
}

void AppleTapImplementation::DeliverTapInput (const InputBuffer* buffers, int bufferCount)
{
    if (running.load() == 0 || targetRate == 0 || tapRate <= 0.0)
        return;

    const int n = SplitChannels (buffers, bufferCount, tapChannels, splitFirst, splitSecond, maxFrames);
    if (n <= 0)
        return;

    const int k = Resample (splitFirst, splitSecond, n, tapRate / targetRate, readPosition,
                            outFirst, outSecond, maxFrames);

    // Loaded once, so a Stop between the test and the call cannot turn the pointer null.
    if (auto* receiver = callback.load(); receiver != nullptr && k > 0)
        receiver (owner, outFirst, outSecond, k);
}
