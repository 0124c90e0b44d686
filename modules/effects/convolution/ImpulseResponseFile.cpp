/*
 * Turns a file path or a block of file bytes into a buffer of float samples plus a sample rate.
 * The loader fetches and unpacks the bytes, then passes them to the decoder, which bounds the
 * length before it allocates and scans the decoded samples before it accepts them. Refusals travel
 * back as text, and the caller's buffer and rate are written together at the very end.
 */
#include "modules/effects/convolution/ImpulseResponseFile.h"

#include "state/BoundedAudioReader.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

namespace
{
    constexpr int64_t minimumFrames = 128;
    constexpr const char* notAResponse = "not an impulse response";

    std::string Megabytes (int64_t bytes) { return std::to_string (bytes >> 20) + " MB"; }
}

std::string DecodeImpulseResponse (juce::AudioFormatManager& formats, const void* bytes, size_t size,
                                   juce::AudioBuffer<float>& out, double maximumSeconds, int32_t& rate)
{
    if (size > (size_t) kMaximumImpulseResponseFileBytes)
        return "an impulse response file may hold at most " + Megabytes (kMaximumImpulseResponseFileBytes);

    std::string refusal;
    // The false flag makes the stream read the caller's bytes in place instead of copying them, so
    // they must stay alive until the reader is gone at the end of this call.
    const std::unique_ptr<juce::AudioFormatReader> reader (
        OpenBoundedAudioReader (formats, std::make_unique<juce::MemoryInputStream> (bytes, size, false),
                                { "an impulse response", 2 }, refusal));
    if (reader == nullptr)
        return refusal;
    const auto channels = (int64_t) reader->numChannels;
    const double fileRate = reader->sampleRate;
    if (reader->lengthInSamples < minimumFrames)
        return "an impulse response needs at least " + std::to_string (minimumFrames) + " samples";

    // A 10 s file at 48000 Hz with maximumSeconds 2 keeps min (480000, 96000) = 96000 frames. A
    // negative maximum counts as 0, which the second length check refuses.
    const int64_t frames = std::min<int64_t> (reader->lengthInSamples, (int64_t) (fileRate * std::max (maximumSeconds, 0.0)));
    if (frames < minimumFrames)
        return "an impulse response needs at least " + std::to_string (minimumFrames) + " samples";
    // Two channels reach the limit at 8388608 frames. The bound also keeps the frame count inside
    // the int range that the buffer and the read below need.
    if (frames * channels * (int64_t) sizeof (float) > kMaximumImpulseResponseSampleBytes)
        return "an impulse response may take at most " + Megabytes (kMaximumImpulseResponseSampleBytes)
               + " of samples";

    juce::AudioBuffer<float> samples ((int) channels, (int) frames);
    if (! reader->read (&samples, 0, (int) frames, 0, true, true))
        return "the file's samples could not be read";

    // One non-zero sample in one channel is enough, but the scan still runs to the end because a
    // NaN or infinity may follow.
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
    // juce::File::getSize answers 0 for a missing file, so that case passes here and the load
    // below reports it.
    if (! relative && juce::File (juce::String (path.c_str())).getSize() > kMaximumImpulseResponseFileBytes)
        return "an impulse response file may hold at most " + Megabytes (kMaximumImpulseResponseFileBytes);

    ByteBuffer bytes;
    const UnpackLimit limit { kMostAudioBytesPerPackedByte, kAudioBytesUnpackedAnyway };
    const std::string error = relative ? LoadDataFile (path.c_str(), bytes, limit)
                                       : LoadFileBytes (juce::File (juce::String (path.c_str())), bytes, nullptr, limit);
    if (! error.empty())
        return error;
    // A negative size cast straight to size_t would become huge, hence the floor at 0.
    return DecodeImpulseResponse (formats, bytes.data, (size_t) std::max<int64_t> (bytes.size, 0), out, maximumSeconds,
                                  rate);
}
