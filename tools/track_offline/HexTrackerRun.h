#pragma once

#include "tools/track_offline/TrackedNotes.h"

#include <cstdint>
#include <vector>

// Runs the hexaphonic tracker over the channels of a hexaphonic recording (strings 0 to 5 on channels 0 to 5; missing
// channels are silent, channels past the eighth unread) in 256-sample hops, as its module runs them at the
// interface's default input gain (0 dB), gate (0.14) and dynamics (0.33) in standard tuning, and collects the voices
// of each hop with their strings. A last partial hop is left out; nothing is heard at rates other than 44100 and
// 48000.
std::vector<TrackedNote> RunHexTracker (const std::vector<std::vector<float>>& channels, int32_t sampleRate);

// The same for the fast hexaphonic tracker ("Tavrel 3 HEX FLASH") in its 128-sample hops, at the interface's default
// input gain (0 dB), sensitivity (0.5) and brightness (0), with every string's gate at stringGate (the interface's
// default is 0.2).
std::vector<TrackedNote> RunHexFlashTracker (const std::vector<std::vector<float>>& channels, int32_t sampleRate,
                                             float stringGate = 0.2f);
