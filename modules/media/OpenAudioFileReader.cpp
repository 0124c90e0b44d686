#include "modules/media/OpenAudioFileReader.h"

#include "common/Utf8Text.h"
#include "state/BoundedAudioReader.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"

#include <algorithm>
#include <utility>

namespace
{
    // The loader's bytes, taken over as they are: a file of a hundred megabytes is not held twice while it opens.
    struct TakenBytes
    {
        explicit TakenBytes (ByteBuffer& loaded)
        {
            std::swap (bytes.data, loaded.data);
            std::swap (bytes.size, loaded.size);
            std::swap (bytes.capacity, loaded.capacity);
        }

        ByteBuffer bytes;
    };

    // A memory stream over bytes it owns, which the readers it is given to read in place.
    class LoadedBytesStream final : private TakenBytes, public juce::MemoryInputStream
    {
    public:
        explicit LoadedBytesStream (ByteBuffer& loaded)
            : TakenBytes (loaded), juce::MemoryInputStream (bytes.data, (size_t) std::max (bytes.size, 0), false)
        {
        }
    };
}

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
        reader = OpenBoundedAudioReader (formats, std::make_unique<LoadedBytesStream> (bytes), { "an audio file", 64 },
                                         refusal, path);
    if (reason != nullptr)
        *reason = refusal;
    return reader;
}
