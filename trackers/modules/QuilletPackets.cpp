/*
 * Serialises tracked voices and audio samples into the two datagram kinds and supplies the clock
 * that stamps the note packets. The Put helpers write at a pointer and return the position behind
 * what they wrote, so each packet is built by chaining them and its length is the distance from
 * the start. Bytes are shifted out one by one, which makes the layout independent of the machine's
 * byte order.
 */
#include "trackers/modules/QuilletPackets.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

namespace
{
    uint8_t* PutU32 (uint8_t* p, uint32_t value)
    {
        p[0] = (uint8_t) value;
        p[1] = (uint8_t) (value >> 8);
        p[2] = (uint8_t) (value >> 16);
        p[3] = (uint8_t) (value >> 24);
        return p + 4;
    }

    uint8_t* PutI32 (uint8_t* p, int32_t value) { return PutU32 (p, (uint32_t) value); }
    uint8_t* PutF32 (uint8_t* p, float value) { return PutU32 (p, std::bit_cast<uint32_t> (value)); }

    uint8_t* PutChannel (uint8_t* p, const float* samples)
    {
        for (int32_t i = 0; i < QuilletPackets::samplesPerChannel; ++i)
        {
            // The cast to unsigned keeps the two's complement bits, so the shift yields plain
            // bytes for negative samples too.
            const auto value = (uint16_t) QuilletPackets::EncodeSample (samples[i]);
            *p++ = (uint8_t) value;
            *p++ = (uint8_t) (value >> 8);
        }
        return p;
    }
}

int16_t QuilletPackets::EncodeSample (float x)
{
    const float scaled = std::trunc (x * sampleScale);
    // Clamping would let NaN through, and converting NaN to an integer is undefined. Other values
    // are limited: 0.5 gives 16000 and 1.5, scaled to 48000, gives 32000.
    if (std::isnan (scaled))
        return 0;
    return (int16_t) std::clamp (scaled, -sampleScale, sampleScale);
}

float QuilletPackets::DecodeSample (int16_t value)
{
    return (float) value / sampleScale;
}

int32_t QuilletPackets::WriteNotePacket (const SkelmorFrame& frame, uint32_t milliseconds,
                                         std::span<uint8_t, maxNoteBytes> out)
{
    // Limiting the count keeps the records inside the span. Three voices make 8 + 3 * 112 = 344
    // bytes, and no whole number of records reaches the 264, 520 or 1544 bytes of an audio packet,
    // so the receiver can tell the kinds apart by size.
    const int32_t count = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    uint8_t* p = out.data();
    *p++ = noteMarker[0];
    *p++ = noteMarker[1];
    *p++ = noteMarker[2];
    *p++ = (uint8_t) count;
    p = PutU32 (p, milliseconds);
    for (int32_t v = 0; v < count; ++v)
    {
        const auto& voice = frame.voices[v];
        p = PutI32 (p, voice.nid);
        p = PutI32 (p, voice.age);
        p = PutI32 (p, voice.string);
        p = PutF32 (p, voice.NewestPitch());
        const float pressure = voice.NewestPressure();
        // A NaN pressure fails the comparison and is sent as it is; QuilletReceiver skips such a
        // record.
        p = PutF32 (p, pressure < 1.0f ? 1.0f : pressure);
        p = PutF32 (p, voice.NewestBrightness());
        for (const auto& harmonic : voice.harmonics)
        {
            p = PutF32 (p, (float) harmonic.frequency);
            p = PutF32 (p, harmonic.level);
        }
    }
    return (int32_t) (p - out.data());
}

int32_t QuilletPackets::WriteAudioPacket (const AudioBlock& block, uint32_t counter,
                                          std::span<uint8_t, maxAudioBytes> out)
{
    // The channels are gathered first and written afterwards, so a missing plane returns before a
    // byte of the output is touched.
    const float* channels[6] {};
    int32_t channelCount = 0;
    switch (block.layout)
    {
        case AudioBlock::mono:
            if (block.monoPlane == nullptr)
                return 0;
            channels[channelCount++] = block.monoPlane->samples;
            break;
        case AudioBlock::stereo:
            if (block.stereoPlane == nullptr)
                return 0;
            channels[channelCount++] = block.stereoPlane->left;
            channels[channelCount++] = block.stereoPlane->right;
            break;
        case AudioBlock::eightChannels:
            if (block.eightChannelPlane == nullptr)
                return 0;
            // Order on the wire is pair 0 left, pair 0 right, pair 1 left and so on, which the
            // receiver relies on when it sorts channels back into pairs.
            for (int32_t pair = 0; pair < 3; ++pair)
            {
                channels[channelCount++] = block.eightChannelPlane->pairs[pair].left;
                channels[channelCount++] = block.eightChannelPlane->pairs[pair].right;
            }
            break;
        default:
            return 0;
    }

    uint8_t* p = PutU32 (out.data(), AudioTag (channelCount));
    p = PutU32 (p, counter);
    for (int32_t c = 0; c < channelCount; ++c)
        p = PutChannel (p, channels[c]);
    return (int32_t) (p - out.data());
}

uint32_t NetworkClockMilliseconds()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds> (sinceEpoch);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (sinceEpoch - seconds);
    // The product wraps at 2^32, about every 49.7 days. The receiver subtracts in the same
    // unsigned arithmetic, so a packet stamped 4294967290 and received at 4 still gives 10 ms.
    return (uint32_t) seconds.count() * 1000u + (uint32_t) (micros.count() / 1000);
}
