#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Files above this size are refused before they are read: 30 s of 8 channels at 192 kHz in 32-bit samples fits.
constexpr int64_t kMaximumImpulseResponseFileBytes = int64_t { 200 } << 20;
// The decoded response never takes more than this; a file that would is refused before its samples are allocated.
constexpr int64_t kMaximumImpulseResponseSampleBytes = int64_t { 64 } << 20;

// Decodes an impulse response from the bytes of a file. Refused, with the reason (out and rate untouched): more than
// kMaximumImpulseResponseFileBytes, what the bounds of every outside audio file refuse (OpenBoundedAudioReader) with
// at most 2 channels, shorter than 128 samples, more samples than kMaximumImpulseResponseSampleBytes hold, and, as
// "not an impulse response", a response with a sample that is not finite or with no sample other than 0. A response
// longer than maximumSeconds is cut to rate × maximumSeconds samples. Empty on success.
std::string DecodeImpulseResponse (juce::AudioFormatManager& formats, const void* bytes, size_t size,
                                   juce::AudioBuffer<float>& out, double maximumSeconds, int32_t& rate);

// Reads and decodes an impulse response file: a relative path is taken in the data folder, a ".bookmark" file stands
// for the file it names, ".zst" and ".xz" contents are unpacked. Also refused: a missing or unreadable file. Empty on
// success, else the reason.
std::string LoadImpulseResponseFile (juce::AudioFormatManager& formats, const std::string& path,
                                     juce::AudioBuffer<float>& out, double maximumSeconds, int32_t& rate);
