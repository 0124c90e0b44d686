#include "modules/media/OpenAudioFileReader.h"

#include "common/Utf8Text.h"
#include "common/WavChannelCount.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"

namespace
{
    constexpr int32_t smallestAudioFileBytes = 1001;
    // More than any sample file holds, few enough for the WAV reader to lay out.
    constexpr uint32_t mostWavChannels = 64;
}

std::unique_ptr<juce::AudioFormatReader> OpenAudioFileReader (juce::AudioFormatManager& formats,
                                                             const std::string& path)
{
    const juce::String text = TextFromUtf8 (path);
    ByteBuffer bytes;
    const std::string error = juce::File::isAbsolutePath (text) ? LoadFileBytes (juce::File (text), bytes, nullptr)
                                                                : LoadDataFile (path.c_str(), bytes);
    if (! error.empty() || bytes.size < smallestAudioFileBytes
        || ! WavChannelCountFits (bytes.data, (size_t) bytes.size, mostWavChannels))
        return nullptr;

    auto stream = std::make_unique<juce::MemoryInputStream> (bytes.data, (size_t) bytes.size, true);
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        const juce::int64 start = stream->getPosition();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.getKnownFormat (i)->createReaderFor (stream.get(), false));
        if (reader != nullptr)
        {
            stream.release();
            return reader;
        }
        stream->setPosition (start);
    }
    return nullptr;
}
