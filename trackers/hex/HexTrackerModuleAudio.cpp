#include "trackers/hex/HexTrackerModule.h"

#include "common/SkelmorQueue.h"

#include <algorithm>

namespace
{
    constexpr int32_t queueChannels = 8;
    const float silence[AudioBlock::maxSamples] {};

    float* Channel (MultiChannelBuffer& buffer, int32_t channel)
    {
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }
}

void HexTrackerModule::ProcessOutputAudio (AudioBlock& block)
{
    if (block.layout != AudioBlock::eightChannels || block.eightChannelPlane == nullptr)
    {
        block.SetChannelCount (1);
        block.Silence();
        return;
    }

    MultiChannelBuffer& plane = *block.eightChannelPlane;
    const int32_t n = std::clamp (block.count, 0, AudioBlock::maxSamples);
    for (int32_t c = 0; c < queueChannels; ++c)
        std::copy_n (Channel (plane, c), n, Channel (unrouted, c));
    plane.Reset();
    for (int32_t s = 0; s < stringCount; ++s)
        std::copy_n (Channel (unrouted, ChannelOf (s)), n, Channel (plane, s));
}

bool HexTrackerModule::QueueDedicatedInput (const float* const* inputs, int32_t inputCount, int32_t sampleCount,
                                            SkelmorQueue& target)
{
    if (inputCount != queueChannels || static_cast<const JuceSkelmorQueue&> (target).channelCount != queueChannels)
        return false;
    const int32_t n = std::clamp (sampleCount, 0, AudioBlock::maxSamples);
    if (target.GetInputFree() < queueChannels * n)
    {
        dedicatedOverflows.fetch_add (1);
        return true;
    }

    bool refused = false;
    for (int32_t s = 0; s < stringCount; ++s)
    {
        const float* source = inputs != nullptr ? inputs[ChannelOf (s)] : nullptr;
        refused = ! target.WriteInput (source != nullptr ? source : silence, n) || refused;
    }
    for (int32_t c = stringCount; c < queueChannels; ++c)
        refused = ! target.WriteInput (silence, n) || refused;
    if (refused)
        dedicatedOverflows.fetch_add (1);
    return true;
}
