#include "state/BoundedAudioReader.h"

#include "state/CompressedAudioStreams.h"
#include "state/ResourceConfinement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    uint32_t LittleEndian (const uint8_t* bytes, int count)
    {
        uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | bytes[i];
        return value;
    }

    // JUCE's WAV reader builds its channel layout one channel at a time up to the count a format chunk claims, which
    // it widens with a sign (65535 becomes 4294967295): the counts are checked before it reads the header. True for
    // bytes that are no WAV file, and for a WAV file whose every format chunk claims 1 to maxChannels channels (a WAV
    // file without one is false).
    bool WavChannelCountFits (const uint8_t* bytes, size_t size, uint32_t maxChannels)
    {
        if (size < 12 || (std::memcmp (bytes, "RIFF", 4) != 0 && std::memcmp (bytes, "RF64", 4) != 0)
            || std::memcmp (bytes + 8, "WAVE", 4) != 0)
            return true;
        bool found = false;
        for (size_t at = 12; at + 8 <= size;)
        {
            const uint32_t length = LittleEndian (bytes + at + 4, 4);
            if (std::memcmp (bytes + at, "fmt ", 4) == 0)
            {
                const uint32_t channels = at + 12 <= size ? LittleEndian (bytes + at + 10, 2) : 0;
                if (channels < 1 || channels > maxChannels)
                    return false;
                found = true;
            }
            at += 8 + (size_t) length + (length & 1);
        }
        return found;
    }

    // A FLAC frame of 65535 silent samples still takes about ten bytes; no codec packs more frames into a byte.
    constexpr int64_t mostFramesPerCompressedByte = 8192;

    // Formats whose samples are stored as they are, so that the data can hold no more frames than its bytes allow.
    bool StoresPlainSamples (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
    }

    std::string ChannelRange (uint32_t most)
    {
        return most == 2 ? "1 or 2" : "1 to " + std::to_string (most);
    }

    std::string Refusal (const juce::AudioFormatReader& reader, int64_t bytes, const AudioFileBounds& bounds,
                         const std::string& fileName)
    {
        if (const auto* explained = dynamic_cast<const ExplainedAudioReader*> (&reader))
            if (auto problem = explained->Problem(); ! problem.empty())
                return explained->ProblemIsRefusal() && ! fileName.empty() ? FileRefusal (fileName, problem) : problem;
        const auto channels = (int64_t) reader.numChannels;
        if (channels < 1 || channels > (int64_t) bounds.maxChannels)
            return bounds.what + " has " + ChannelRange (bounds.maxChannels) + " channels, this file has "
                   + (channels < 1 ? "none" : "more");
        const double rate = reader.sampleRate;
        if (! (rate >= kLowestAudioFileRate && rate <= kHighestAudioFileRate))
            return bounds.what + "'s rate lies between 8 kHz and 384 kHz, this file's is "
                   + (std::abs (rate) < 1e15 ? std::to_string (std::llround (rate)) + " Hz" : "beyond any");
        // JUCE's AIFF and WAV readers divide by the bytes of a frame, which a sample of under eight bits makes zero.
        if (StoresPlainSamples (reader) && reader.bitsPerSample < 8)
            return "the file's samples have no size " + bounds.what + " can have";
        const int64_t frames = reader.lengthInSamples;
        const bool beyondData = StoresPlainSamples (reader)
                                    ? frames > bytes * 8 / (channels * (int64_t) reader.bitsPerSample)
                                    : frames > bytes * mostFramesPerCompressedByte;
        if (frames < 0 || beyondData)
            return "the file holds fewer samples than its header claims";
        if (frames == 0)
            return "the file holds no samples";
        return {};
    }

    // Floating-point samples stored as they are cost no more to look at whole than to copy: a file of them is looked
    // at before it is taken. A compressed stream's samples are looked at as they are decoded.
    bool PlainSamplesAreSound (GuardedAudioReader& reader)
    {
        if (! reader.usesFloatingPointData || ! StoresPlainSamples (reader))
            return true;
        constexpr int frames = 1024;
        juce::AudioBuffer<float> block ((int) reader.numChannels, frames);
        for (juce::int64 at = 0; at < reader.lengthInSamples && ! reader.Damaged(); at += frames)
            reader.read (&block, 0, (int) std::min<juce::int64> (frames, reader.lengthInSamples - at), at, true, true);
        return ! reader.Damaged();
    }

    // JUCE's MPEG reader takes any bytes in which it finds something like a frame: its complaint says something only
    // about a file that begins as MPEG audio does (a frame or an ID3v2 tag).
    bool BeginsAsItsFormat (const juce::AudioFormatReader& reader, const uint8_t* bytes, size_t size)
    {
        if (reader.getFormatName() != "MP3 file")
            return true;
        return size >= 3 && ((bytes[0] == 0xff && (bytes[1] & 0xe0) == 0xe0) || std::memcmp (bytes, "ID3", 3) == 0);
    }

    // For a compressed format, whether the bytes hold the stream its header begins: the reader of a format took a
    // header, and what follows may be anything.
    std::string StreamProblem (const juce::AudioFormatReader& reader, const uint8_t* bytes, size_t size)
    {
        std::string problem;
        if (reader.getFormatName() == "FLAC file")
            problem = FlacStreamProblem (bytes, size);
        else if (reader.getFormatName() == "MP3 file")
            problem = MpegAudioStreamProblem (bytes, size);
        return problem.empty() ? problem : "the file " + problem;
    }
}

std::unique_ptr<GuardedAudioReader> OpenBoundedAudioReader (juce::AudioFormatManager& formats,
                                                           std::unique_ptr<juce::MemoryInputStream> stream,
                                                           const AudioFileBounds& bounds, std::string& reason,
                                                           const std::string& fileName)
{
    const auto size = (int64_t) stream->getDataSize();
    const auto* bytes = static_cast<const uint8_t*> (stream->getData());
    if (size < kSmallestAudioFileBytes)
    {
        reason = bounds.what + " needs at least " + std::to_string (kSmallestAudioFileBytes) + " bytes";
        return nullptr;
    }
    if (! WavChannelCountFits (bytes, (size_t) size, bounds.maxChannels))
    {
        reason = bounds.what + " has " + ChannelRange (bounds.maxChannels) + " channels, this file has more or none";
        return nullptr;
    }

    // A format whose reader takes the header of a stream the bytes do not hold gives way to the formats after it.
    std::string streamProblem;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        stream->setPosition (0);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));
        if (reader == nullptr)
            continue;
        auto refusal = Refusal (*reader, size, bounds, fileName);
        if (auto problem = StreamProblem (*reader, bytes, (size_t) size); ! problem.empty())
        {
            reader->input = nullptr;
            if (streamProblem.empty() && BeginsAsItsFormat (*reader, bytes, (size_t) size))
                streamProblem = refusal.empty() ? std::move (problem) : std::move (refusal);
            continue;
        }
        stream.release();
        reason = std::move (refusal);
        if (! reason.empty())
            return nullptr;
        auto guarded = std::make_unique<GuardedAudioReader> (std::move (reader));
        if (! PlainSamplesAreSound (*guarded))
        {
            reason = "the file's samples are no sound: some are not finite or lie far beyond full scale";
            return nullptr;
        }
        return guarded;
    }
    reason = streamProblem.empty() ? "the file is in none of the audio formats this version reads" : streamProblem;
    return nullptr;
}
