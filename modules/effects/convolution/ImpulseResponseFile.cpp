#include "modules/effects/convolution/ImpulseResponseFile.h"

#include "state/ByteBuffer.h"
#include "state/FileLoading.h"

#include <cmath>
#include <limits>
#include <memory>

bool LoadImpulseResponseFile (juce::AudioFormatManager& formats, const std::string& path,
                              juce::AudioBuffer<float>& out, double maximumSeconds, int32_t& rate)
{
    const bool relative = ! juce::File::isAbsolutePath (juce::String (path.c_str()));
    if (! relative && juce::File (juce::String (path.c_str())).getSize() > kMaximumImpulseResponseFileBytes)
        return false;

    ByteBuffer bytes;
    const std::string error = relative ? LoadDataFile (path.c_str(), bytes)
                                       : LoadFileBytes (juce::File (juce::String (path.c_str())), bytes, nullptr);
    if (! error.empty() || bytes.size < 1001 || bytes.size > kMaximumImpulseResponseFileBytes)
        return false;

    std::unique_ptr<juce::AudioFormatReader> reader;
    for (int i = 0; i < formats.getNumKnownFormats() && reader == nullptr; ++i)
    {
        auto stream = std::make_unique<juce::MemoryInputStream> (bytes.data, static_cast<size_t> (bytes.size), false);
        reader.reset (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));
        if (reader != nullptr)
            stream.release();
    }
    if (reader == nullptr || reader->lengthInSamples < 128 || reader->sampleRate < 8000.0)
        return false;

    int64_t length = reader->lengthInSamples;
    const auto limit = static_cast<int64_t> (reader->sampleRate * maximumSeconds);
    if (length > limit)
        length = limit;
    const auto channels = static_cast<int> (reader->numChannels);
    if (channels <= 0 || length > std::numeric_limits<int>::max())
        return false;

    juce::AudioBuffer<float> samples (channels, static_cast<int> (length));
    if (! reader->read (&samples, 0, static_cast<int> (length), 0, true, true))
        return false;
    out = std::move (samples);
    rate = static_cast<int32_t> (std::floor (reader->sampleRate + 0.5));
    return true;
}
