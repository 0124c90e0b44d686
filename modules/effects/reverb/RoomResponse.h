#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdint>

// The fields of a room seed, most significant byte first: size, damping and reflections in percent (any byte value
// is accepted), then 40 random bits.
struct RoomSeed
{
    static constexpr uint64_t kDefault = 2751769258435193524ull;

    static uint32_t Size (uint64_t seed) noexcept { return static_cast<uint32_t> (seed >> 56); }
    static uint32_t Damping (uint64_t seed) noexcept { return static_cast<uint32_t> (seed >> 48) & 0xff; }
    static uint32_t Reflections (uint64_t seed) noexcept { return static_cast<uint32_t> (seed >> 40) & 0xff; }
    // Samples per channel of the room: max(1, size) × 512.
    static int Length (uint64_t seed) noexcept { return static_cast<int> (std::max<uint32_t> (1, Size (seed)) * 512); }
};

// Fills out with the two channels of the room the seed describes, at 44100 Hz, RoomSeed::Length samples long: a
// spline envelope falling from 1 to 0 over noise that a falling low-pass and a low shelf colour (the late tail),
// plus decaying spikes of unfiltered noise in the first quarter (the early reflections). The same seed always gives
// the same samples; the channels share the envelopes and differ in their noise. Not for the audio thread.
void GenerateRoomResponse (uint64_t seed, juce::AudioBuffer<float>& out);
