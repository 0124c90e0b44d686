#pragma once

#include "state/GuardedAudioReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <string>

// What an audio file from outside may claim before a reader of it allocates by its header: a rate or a length in a
// header sizes every buffer after it, and a rate of 2 GHz makes any rate conversion endless.
struct AudioFileBounds
{
    // The reasons begin with it: "an impulse response", "an audio file".
    std::string what;
    uint32_t maxChannels = 64;
};

// How far an audio file packed with zstd or xz may unpack: recorded sound packs to a half or a quarter, a tail of
// digital silence to a twentieth; only a decompression bomb packs further. A small file may unpack to the floor.
constexpr int64_t kMostAudioBytesPerPackedByte = 64;
constexpr int64_t kAudioBytesUnpackedAnyway = int64_t { 16 } << 20;

constexpr double kLowestAudioFileRate = 8000.0;
constexpr double kHighestAudioFileRate = 384000.0;
constexpr int64_t kSmallestAudioFileBytes = 1001;

// A reader that knows from its file's structure, before any sound is decoded, why the file gives none it may play:
// the bounds give that reason rather than what its empty header shows. A claim its bytes cannot hold is a refusal,
// said in the form of every refusal of a file (FileRefusal) when the file's name is known.
class ExplainedAudioReader
{
public:
    virtual ~ExplainedAudioReader() = default;
    // Empty for a file that plays.
    virtual std::string Problem() const = 0;
    virtual bool ProblemIsRefusal() const = 0;
};

// A reader from the first of the manager's formats (in registration order) that takes the stream's bytes, the stream
// then owned by the reader, whose samples are guarded (GuardedAudioReader). A FLAC or MPEG reader is taken only when
// the bytes hold the stream its header begins (CompressedAudioStreams); otherwise the next format is asked. Refused,
// null with the reason: fewer than kSmallestAudioFileBytes bytes; none or more than maxChannels channels (a WAV file's
// format chunks are checked before the WAV reader lays out what they claim); a rate outside
// kLowestAudioFileRate..kHighestAudioFileRate; samples under 8 bits in the formats that store samples as they are
// (WAV, AIFF), or more frames than their bytes hold; in a compressed format more frames than any encoder packs into
// its bytes; no frames at all; a damaged stream; no format; what an ExplainedAudioReader explains. A refusal names the
// file as fileName.
std::unique_ptr<GuardedAudioReader> OpenBoundedAudioReader (juce::AudioFormatManager& formats,
                                                           std::unique_ptr<juce::MemoryInputStream> stream,
                                                           const AudioFileBounds& bounds, std::string& reason,
                                                           const std::string& fileName = {});
