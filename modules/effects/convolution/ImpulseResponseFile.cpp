#include "modules/effects/convolution/ImpulseResponseFile.h"

#include "state/ByteBuffer.h"
#include "state/FileLoading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

namespace
{
    constexpr int64_t minimumFileBytes = 1001;
    constexpr int64_t minimumFrames = 128;
    constexpr const char* notAResponse = "not an impulse response";

    std::string Megabytes (int64_t bytes) { return std::to_string (bytes >> 20) + " MB"; }

    uint32_t LittleEndian (const uint8_t* bytes, int count)
    {
        uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i)
            value = value << 8 | bytes[i];
        return value;
    }

    // JUCE's WAV reader builds its channel layout one channel at a time up to the count a format chunk claims, which
    // it widens with a sign (65535 becomes 4294967295): the counts are checked here before it reads the header.
    // True for bytes that are no WAV file.
    bool WavChannelsFit (const uint8_t* bytes, size_t size)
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
                if (channels < 1 || channels > 2)
                    return false;
                found = true;
            }
            at += 8 + (size_t) length + (length & 1);
        }
        return found;
    }

    // Formats whose samples are stored as they are, so that the data can hold no more frames than its bytes allow.
    bool StoresPlainSamples (const juce::AudioFormatReader& reader)
    {
        return reader.getFormatName() == "WAV file" || reader.getFormatName() == "AIFF file";
    }
}

std::string DecodeImpulseResponse (juce::AudioFormatManager& formats, const void* bytes, size_t size,
                                   juce::AudioBuffer<float>& out, double maximumSeconds, int32_t& rate)
{
    if (size < (size_t) minimumFileBytes)
        return "an impulse response file needs at least " + std::to_string (minimumFileBytes) + " bytes";
    if (size > (size_t) kMaximumImpulseResponseFileBytes)
        return "an impulse response file may hold at most " + Megabytes (kMaximumImpulseResponseFileBytes);

    if (! WavChannelsFit (static_cast<const uint8_t*> (bytes), size))
        return "an impulse response has 1 or 2 channels, this file has more or none";

    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto stream = std::make_unique<juce::MemoryInputStream> (bytes, size, false);
        reader.reset (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));
        if (reader != nullptr)
            stream.release();
    }
    if (reader == nullptr)
        return "the file is in none of the audio formats this version reads";

    const auto channels = (int64_t) reader->numChannels;
    if (channels < 1 || channels > 2)
        return "an impulse response has 1 or 2 channels, this file has " + std::string (channels < 1 ? "none" : "more");
    const double fileRate = reader->sampleRate;
    if (! (fileRate >= kMinimumImpulseResponseRate && fileRate <= kMaximumImpulseResponseRate))
        return "an impulse response's rate lies between 8 kHz and 384 kHz, this file's is "
               + (std::abs (fileRate) < 1e15 ? std::to_string (std::llround (fileRate)) + " Hz" : "beyond any");
    if (reader->lengthInSamples < minimumFrames)
        return "an impulse response needs at least " + std::to_string (minimumFrames) + " samples";

    // Every bound is applied before the samples are allocated: a header may claim any length.
    if (StoresPlainSamples (*reader) && reader->bitsPerSample > 0
        && reader->lengthInSamples > (int64_t) size * 8 / (channels * (int64_t) reader->bitsPerSample))
        return "the file holds fewer samples than its header claims";
    const int64_t frames = std::min<int64_t> (reader->lengthInSamples, (int64_t) (fileRate * std::max (maximumSeconds, 0.0)));
    if (frames < minimumFrames)
        return "an impulse response needs at least " + std::to_string (minimumFrames) + " samples";
    if (frames * channels * (int64_t) sizeof (float) > kMaximumImpulseResponseSampleBytes)
        return "an impulse response may take at most " + Megabytes (kMaximumImpulseResponseSampleBytes)
               + " of samples";

    juce::AudioBuffer<float> samples ((int) channels, (int) frames);
    if (! reader->read (&samples, 0, (int) frames, 0, true, true))
        return "the file's samples could not be read";

    bool sounds = false;
    for (int c = 0; c < samples.getNumChannels(); ++c)
        for (const float x : std::span (samples.getReadPointer (c), (size_t) frames))
        {
            if (! std::isfinite (x))
                return notAResponse;
            sounds = sounds || x != 0.0f;
        }
    if (! sounds)
        return notAResponse;

    out = std::move (samples);
    rate = static_cast<int32_t> (std::floor (fileRate + 0.5));
    return {};
}

std::string LoadImpulseResponseFile (juce::AudioFormatManager& formats, const std::string& path,
                                     juce::AudioBuffer<float>& out, double maximumSeconds, int32_t& rate)
{
    const bool relative = ! juce::File::isAbsolutePath (juce::String (path.c_str()));
    if (! relative && juce::File (juce::String (path.c_str())).getSize() > kMaximumImpulseResponseFileBytes)
        return "an impulse response file may hold at most " + Megabytes (kMaximumImpulseResponseFileBytes);

    ByteBuffer bytes;
    const std::string error = relative ? LoadDataFile (path.c_str(), bytes)
                                       : LoadFileBytes (juce::File (juce::String (path.c_str())), bytes, nullptr);
    if (! error.empty())
        return error;
    return DecodeImpulseResponse (formats, bytes.data, (size_t) std::max<int64_t> (bytes.size, 0), out, maximumSeconds,
                                  rate);
}
