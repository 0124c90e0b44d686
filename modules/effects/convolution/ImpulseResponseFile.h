#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <string>

// Files above this size are refused before they are read: 30 s of 8 channels at 192 kHz in 32-bit samples fits.
constexpr int64_t kMaximumImpulseResponseFileBytes = int64_t { 200 } << 20;

// Reads an impulse response: a relative path is taken in the data folder, a ".bookmark" file stands for the file it
// names, ".zst" and ".xz" contents are unpacked. Refused (false, out and rate untouched): a missing or unreadable
// file, one above kMaximumImpulseResponseFileBytes, fewer than 1001 bytes, in none of the formats, shorter than 128
// samples or below 8000 Hz. A file longer than maximumSeconds is cut to rate × maximumSeconds samples.
bool LoadImpulseResponseFile (juce::AudioFormatManager& formats, const std::string& path,
                              juce::AudioBuffer<float>& out, double maximumSeconds, int32_t& rate);
