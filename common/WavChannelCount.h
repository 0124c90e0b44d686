#pragma once

#include <cstddef>
#include <cstdint>

// JUCE's WAV reader builds its channel layout one channel at a time up to the count a format chunk claims, which it
// widens with a sign (65535 becomes 4294967295): readers of outside files check the counts before it reads the
// header. True for bytes that are no WAV file, and for a WAV file whose every format chunk claims 1 to maxChannels
// channels (a WAV file without one is false).
bool WavChannelCountFits (const uint8_t* bytes, size_t size, uint32_t maxChannels);
