#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether the bytes of a compressed audio file hold the stream that their header announces, checked without decoding:
// a valid header before anything else decodes to noise (JUCE's MPEG decoder makes samples near 10^9 of random bytes).
// Each answers empty when the stream holds, otherwise the reason, worded to follow a file's name.

// FLAC: a STREAMINFO block first (after an ID3v2 tag, when there is one) with block sizes of 16 to 65535 frames and
// the smaller first; then frames from the end of the metadata on, each beginning where the one before it ends, each
// of the stream's channel count, sample size and rate, no longer than STREAMINFO's largest block, and each ending in
// its CRC-16. The last frame may be cut short; after it at most a tag's few bytes may follow.
std::string FlacStreamProblem (const uint8_t* bytes, size_t size);

// MPEG audio (MP3): after ID3v2 tags, frames of one version, layer and rate, each beginning where the one before it
// ends, from within the first 64 KiB up to the end or the tags at the end; bytes outside that chain, at most 1 % of
// the file. A stream of free bit rate (no length in its headers) is not taken.
std::string MpegAudioStreamProblem (const uint8_t* bytes, size_t size);
