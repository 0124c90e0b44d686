#pragma once

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"

#include <array>
#include <atomic>
#include <cstdint>

class SkelmorQueue;

// The audio paths both hexaphonic trackers share: six strings, each read from one of eight input channels.
namespace HexInputRouting
{
    constexpr int32_t stringCount = 6;
    using StringChannels = std::array<int32_t, stringCount>;
    // Each string's channel as the interface keeps it, read by the analysis and written by the face.
    using AtomicChannels = std::array<std::atomic<int32_t>, stringCount>;

    // A channel as a string reads it: 0 to 7, channel 0 for anything else.
    inline int32_t ValidChannel (int32_t channel) { return channel >= 0 && channel < 8 ? channel : 0; }
    int32_t ChannelOf (const AtomicChannels& channels, int32_t string);
    StringChannels ChannelList (const AtomicChannels& channels);

    // Channel c is the left half of pair c / 2 when c is even, else the right half.
    float* ChannelSamples (MultiChannelBuffer& buffer, int32_t channel);
    const float* ChannelSamples (const MultiChannelBuffer& buffer, int32_t channel);

    // An eight-channel block leaves with string s on channel s and channels 6 and 7 silent, its input kept in
    // unrouted, and with the pitch of the frame's voice on each string (0 where none sounds) for the string pitch
    // shifters; any other block becomes mono silence.
    void RouteStrings (AudioBlock& block, MultiChannelBuffer& unrouted, const StringChannels& channels,
                       const SkelmorFrame& frame);

    // Queues the six strings' device channels and two silent ones; false unless device and queue have eight
    // channels. A full queue counts an overflow and queues nothing.
    bool QueueStrings (const float* const* inputs, int32_t inputCount, int32_t sampleCount, SkelmorQueue& target,
                       const StringChannels& channels, std::atomic<int32_t>& overflows);
}
