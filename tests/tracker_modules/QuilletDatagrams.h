#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

// Datagrams as another instance's network sender writes them (little-endian), for feeding the network tracker.
struct NoteRecord
{
    int32_t nid;
    int32_t age;
    int32_t string;
    float pitch;
    float pressure;
    float brightness;
};

inline void AppendU32 (std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back ((uint8_t) (value >> shift));
}

// 08 2A 2A, the count, the send time, then 112 bytes a note (harmonics left zero).
inline std::vector<uint8_t> NoteDatagram (const std::vector<NoteRecord>& notes, uint32_t sendTimeMs = 0)
{
    std::vector<uint8_t> out { 0x08, 0x2A, 0x2A, (uint8_t) notes.size() };
    AppendU32 (out, sendTimeMs);
    for (const auto& note : notes)
    {
        AppendU32 (out, (uint32_t) note.nid);
        AppendU32 (out, (uint32_t) note.age);
        AppendU32 (out, (uint32_t) note.string);
        AppendU32 (out, std::bit_cast<uint32_t> (note.pitch));
        AppendU32 (out, std::bit_cast<uint32_t> (note.pressure));
        AppendU32 (out, std::bit_cast<uint32_t> (note.brightness));
        out.resize (out.size() + 22 * 4, 0);
    }
    return out;
}

// The kind tag, a counter, then 128 samples of each channel in turn; sample (channel, i) gives the i16 values.
inline std::vector<uint8_t> AudioDatagram (int channels, const std::function<int16_t (int, int)>& sample)
{
    std::vector<uint8_t> out;
    AppendU32 (out, 0x2A2A2A00u + (uint32_t) channels);
    AppendU32 (out, 0);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < 128; ++i)
        {
            const auto value = (uint16_t) sample (channel, i);
            out.push_back ((uint8_t) value);
            out.push_back ((uint8_t) (value >> 8));
        }
    return out;
}
