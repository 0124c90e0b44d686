#include "modules/media/OpenAudioFileReader.h"

#include "common/Utf8Text.h"
#include "state/BoundedAudioReader.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"

std::unique_ptr<GuardedAudioReader> OpenAudioFileReader (juce::AudioFormatManager& formats,
                                                        const std::string& path, std::string* reason)
{
    const juce::String text = TextFromUtf8 (path);
    ByteBuffer bytes;
    const UnpackLimit limit { kMostAudioBytesPerPackedByte, kAudioBytesUnpackedAnyway };
    std::string refusal = juce::File::isAbsolutePath (text) ? LoadFileBytes (juce::File (text), bytes, nullptr, limit)
                                                            : LoadDataFile (path.c_str(), bytes, limit);
    std::unique_ptr<GuardedAudioReader> reader;
    if (refusal.empty())
        reader = OpenBoundedAudioReader (
            formats, std::make_unique<juce::MemoryInputStream> (bytes.data, (size_t) std::max (bytes.size, 0), true),
            { "an audio file", 64 }, refusal, path);
    if (reason != nullptr)
        *reason = refusal;
    return reader;
}
