#pragma once

#include "modules/framework/AudioBlock.h"
#include "rack_api/SkelmorFrame.h"

#include <cstdint>
#include <span>

// The two datagrams by which one instance hands its tracked notes and audio to another: the network sender writes
// them every block, the network tracker reads them. Both begin with 8 header bytes; all fields are little-endian.
//
// Note packet: 08 2A 2A, the voice count, the sender's wall clock in milliseconds (u32), then one 112-byte record a
// voice: nid, age, string (i32), newest pitch, pressure (at least 1) and brightness (f32), then frequency and level
// of each of the 11 harmonics (f32 pairs).
//
// Audio packet: the tag 0x2A2A2A00 + channels (1, 2 or 6), the sender's block counter (u32), then 128 i16 samples of
// each channel in turn. Its size alone tells the kind.
namespace QuilletPackets
{
    constexpr int32_t headerBytes = 8;
    constexpr int32_t samplesPerChannel = 128;
    constexpr int32_t noteRecordBytes = 112;
    constexpr uint8_t noteMarker[3] = { 0x08, 0x2A, 0x2A };
    constexpr int32_t maxNoteBytes = headerBytes + noteRecordBytes * SkelmorFrame::voiceCapacity;

    constexpr int32_t AudioBytes (int32_t channels) { return headerBytes + 2 * samplesPerChannel * channels; }
    constexpr uint32_t AudioTag (int32_t channels) { return 0x2A2A2A00u + (uint32_t) channels; }
    constexpr int32_t monoBytes = AudioBytes (1);
    constexpr int32_t stereoBytes = AudioBytes (2);
    constexpr int32_t sixStringBytes = AudioBytes (6);
    constexpr int32_t maxAudioBytes = sixStringBytes;

    // The sample value of full scale: 32000, not 32767.
    constexpr float sampleScale = 32000.0f;

    // trunc (x · 32000) limited to ±32000; NaN gives 0.
    int16_t EncodeSample (float x);
    float DecodeSample (int16_t value);

    // The note packet of the frame's voices (at most the frame's capacity); answers its length.
    int32_t WriteNotePacket (const SkelmorFrame& frame, uint32_t milliseconds, std::span<uint8_t, maxNoteBytes> out);
    // The audio packet of the first 128 samples of a mono, stereo or eight-channel block (its first six channels);
    // 0, writing nothing, for any other layout or a block without the plane of its layout.
    int32_t WriteAudioPacket (const AudioBlock& block, uint32_t counter, std::span<uint8_t, maxAudioBytes> out);
}

// This computer's wall clock in milliseconds as the note packet carries it: seconds × 1000 plus microseconds / 1000,
// in 32-bit arithmetic.
uint32_t NetworkClockMilliseconds();
