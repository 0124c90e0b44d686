/*
 * Brings device channels into string order, with string s on channel s. RouteStrings rearranges a
 * block in place and adds the string pitches, while QueueStrings writes the same order into a
 * queue. Both take a plain channel list, which ChannelList copies from the atomics, so a change on
 * the face cannot alter the routing halfway through a block.
 */
#include "trackers/hex/HexInputRouting.h"

#include "common/SkelmorQueue.h"

#include <algorithm>

namespace HexInputRouting
{
    namespace
    {
        constexpr int32_t queueChannels = MultiChannelBuffer::channelCount;
        // As long as the largest block, so it can replace any channel after the count is clamped.
        const float silence[AudioBlock::maxSamples] {};
    }

    int32_t ChannelOf (const AtomicChannels& channels, int32_t string)
    {
        return ValidChannel (channels[(size_t) string].load (std::memory_order_relaxed));
    }

    StringChannels ChannelList (const AtomicChannels& channels)
    {
        StringChannels list {};
        for (int32_t s = 0; s < stringCount; ++s)
            list[(size_t) s] = ChannelOf (channels, s);
        return list;
    }

    float* ChannelSamples (MultiChannelBuffer& buffer, int32_t channel)
    {
        auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }

    const float* ChannelSamples (const MultiChannelBuffer& buffer, int32_t channel)
    {
        const auto& pair = buffer.pairs[channel / 2];
        return channel % 2 == 0 ? pair.left : pair.right;
    }

    void RouteStrings (AudioBlock& block, MultiChannelBuffer& unrouted, const StringChannels& channels,
                       const SkelmorFrame& frame)
    {
        if (block.layout != AudioBlock::eightChannels || block.eightChannelPlane == nullptr)
        {
            block.SetChannelCount (1);
            block.Silence();
            return;
        }

        MultiChannelBuffer& plane = *block.eightChannelPlane;
        const int32_t n = std::clamp (block.count, 0, AudioBlock::maxSamples);
        // The whole input is copied out before anything is overwritten. With string 0 on channel 1
        // and string 1 on channel 0, routing inside the plane would lose one of them. Reset must
        // therefore come after this copy.
        for (int32_t c = 0; c < queueChannels; ++c)
            std::copy_n (ChannelSamples (plane, c), n, ChannelSamples (unrouted, c));
        plane.Reset();
        for (int32_t s = 0; s < stringCount; ++s)
            std::copy_n (ChannelSamples (unrouted, channels[(size_t) s]), n, ChannelSamples (plane, s));
        // When two voices share a string, the later one's pitch remains.
        for (int32_t v = 0; v < std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity); ++v)
            if (const auto& voice = frame.voices[v]; voice.string >= 0 && voice.string < stringCount)
                plane.stringPitch[voice.string] = voice.NewestPitch();
    }

    bool QueueStrings (const float* const* inputs, int32_t inputCount, int32_t sampleCount, SkelmorQueue& target,
                       const StringChannels& channels, std::atomic<int32_t>& overflows)
    {
        if (inputCount != queueChannels || static_cast<const JuceSkelmorQueue&> (target).channelCount != queueChannels)
            return false;
        const int32_t n = std::clamp (sampleCount, 0, AudioBlock::maxSamples);
        // Room for all eight channels is checked first, 2048 samples for a block of 256, so a
        // block that does not fit is left out whole. The result is still true because the format
        // matched.
        if (target.GetInputFree() < queueChannels * n)
        {
            overflows.fetch_add (1);
            return true;
        }

        bool refused = false;
        for (int32_t s = 0; s < stringCount; ++s)
        {
            const float* source = inputs != nullptr ? inputs[channels[(size_t) s]] : nullptr;
            // WriteInput stands to the left of the ||, so it runs even after an earlier refusal;
            // the other way round, the remaining channels would be skipped.
            refused = ! target.WriteInput (source != nullptr ? source : silence, n) || refused;
        }
        for (int32_t c = stringCount; c < queueChannels; ++c)
            refused = ! target.WriteInput (silence, n) || refused;
        if (refused)
            overflows.fetch_add (1);
        return true;
    }
}
