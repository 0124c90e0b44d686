#include "modules/effects/convolution/ImpulseResponseFile.h"

#include "common/WavChannelCount.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

namespace
{
    constexpr int64_t minimumFileBytes = 1001;
    constexpr int64_t minimumFrames = 128;
    constexpr const char* notAResponse = "not an impulse response";

    std::string Megabytes (int64_t bytes) { return std::to_string (bytes >> 20) + " MB"; }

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

    if (! WavChannelCountFits (static_cast<const uint8_t*> (bytes), size, 2))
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

    // JUCE's AIFF and WAV readers divide by the bytes of a frame, which a sample of under eight bits makes zero.
    if (StoresPlainSamples (*reader) && reader->bitsPerSample < 8)
        return "the file's samples have no size an impulse response can have";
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
