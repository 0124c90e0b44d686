/*
 * Removes a steady offset from tracker input in place by subtracting a one-pole low-pass of each
 * channel from its samples. Prepare derives the coefficient and clears the histories; the block
 * overload of Process picks the planes by layout and hands each to the per-channel overload.
 * Histories carry over from block to block, so the blocks of a stream must arrive in order.
 */
#include "modules/framework/tracker/TrackerInputDcBlocker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void TrackerInputDcBlocker::Prepare (int32_t sampleRate)
{
    // At 48000 Hz g is about 0.000327. A rate of zero or less gives gain 0, which makes Process
    // return with the samples untouched.
    const double g = sampleRate > 0 ? std::tan (std::numbers::pi * cutoffHz / sampleRate) : 0.0;
    gain = g / (1.0 + g);
    Reset();
}

void TrackerInputDcBlocker::Reset()
{
    channels.fill ({});
}

void TrackerInputDcBlocker::Process (int32_t channel, float* samples, int32_t count)
{
    if (gain <= 0.0 || channel < 0 || channel >= (int32_t) channels.size() || samples == nullptr)
        return;
    Channel& c = channels[(size_t) channel];
    if (c.fresh && count > 0)
    {
        c.lowPass = OffsetOfQuietBlock (samples, count);
        c.fresh = false;
    }
    for (int32_t i = 0; i < count; ++i)
    {
        // One that is not finite would stay in the history for good.
        if (! std::isfinite (samples[i]))
            continue;
        const double x = samples[i];
        const double v = gain * (x - c.lowPass);
        const double low = v + c.lowPass;
        // The history moves by 2v while the output uses the midpoint, low; that is the trapezoidal
        // step.
        c.lowPass = low + v;
        samples[i] = (float) (x - low);
    }
    // A history decaying in silence would end in denormals, which the worker thread does not flush.
    if (std::abs (c.lowPass) < 1.0e-20)
        c.lowPass = 0.0;
}

double TrackerInputDcBlocker::OffsetOfQuietBlock (const float* samples, int32_t count)
{
    double sum = 0.0, squares = 0.0;
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (std::isfinite (samples[i]))
        {
            sum += samples[i];
            squares += (double) samples[i] * samples[i];
            ++n;
        }
    if (n == 0)
        return 0.0;
    const double mean = sum / n;
    // For a constant block rounding can push the difference just below zero, and the root would be
    // NaN.
    const double variance = std::max (squares / n - mean * mean, 0.0);
    // Samples alternating between 0.09 and 0.11 have mean 0.1 and deviation 0.01, below 0.025, so
    // 0.1 is the offset.
    return std::sqrt (variance) < 0.25 * std::abs (mean) ? mean : 0.0;
}

void TrackerInputDcBlocker::Process (AudioBlock& block)
{
    const int32_t count = std::clamp (block.count, 0, AudioBlock::maxSamples);
    switch (block.layout)
    {
        case AudioBlock::mono:
            if (block.monoPlane != nullptr)
                Process (0, block.monoPlane->samples, count);
            break;
        case AudioBlock::stereo:
            if (block.stereoPlane != nullptr)
            {
                Process (0, block.stereoPlane->left, count);
                Process (1, block.stereoPlane->right, count);
            }
            break;
        case AudioBlock::eightChannels:
            if (block.eightChannelPlane != nullptr)
                for (int32_t c = 0; c < MultiChannelBuffer::channelCount; ++c)
                {
                    auto& pair = block.eightChannelPlane->pairs[c / 2];
                    Process (c, c % 2 == 0 ? pair.left : pair.right, count);
                }
            break;
        default:
            break;
    }
}
