/*
 * Wraps a JUCE input stream in libsndfile's virtual I/O and turns the opened file into a JUCE
 * reader of float samples. Each callback receives the stream as its user pointer, so the stream
 * has to outlive the libsndfile handle. createReaderFor accepts or refuses the stream, and an
 * accepted one passes with its handle to the reader, which seeks and de-interleaves on each call.
 */
#include "modules/media/CafAudioFormat.h"

#include <sndfile.h>

#include <algorithm>
#include <vector>

namespace
{
    constexpr const char* cafFormatName = "CAF file";

    sf_count_t StreamLength (void* user) { return static_cast<juce::InputStream*> (user)->getTotalLength(); }

    sf_count_t StreamSeek (sf_count_t offset, int whence, void* user)
    {
        auto* stream = static_cast<juce::InputStream*> (user);
        // SEEK_SET falls to base 0. The position returned is the one the stream reports
        // afterwards, which may differ from the one asked for.
        const juce::int64 base = whence == SEEK_CUR ? stream->getPosition() : whence == SEEK_END ? stream->getTotalLength() : 0;
        stream->setPosition (base + offset);
        return stream->getPosition();
    }

    sf_count_t StreamRead (void* destination, sf_count_t count, void* user)
    {
        // InputStream::read takes an int, so a larger request is cut to 2^30 bytes and the smaller
        // count returned.
        const auto bytes = (int) std::min<sf_count_t> (count, 1 << 30);
        return static_cast<juce::InputStream*> (user)->read (destination, bytes);
    }

    sf_count_t StreamWrite (const void*, sf_count_t, void*) { return 0; }
    sf_count_t StreamTell (void* user) { return static_cast<juce::InputStream*> (user)->getPosition(); }

    SF_VIRTUAL_IO streamIo { StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell };

    class CafReader final : public juce::AudioFormatReader
    {
    public:
        CafReader (juce::InputStream* source, SNDFILE* opened, const SF_INFO& info)
            : juce::AudioFormatReader (source, cafFormatName), file (opened)
        {
            sampleRate = info.samplerate;
            numChannels = (unsigned int) info.channels;
            lengthInSamples = info.frames;
            // With usesFloatingPointData set, JUCE takes the int buffers given to readSamples as
            // floats, hence the cast there.
            bitsPerSample = 32;
            usesFloatingPointData = true;
        }

        // The handle closes here, before the base destructor deletes the stream its callbacks use.
        ~CafReader() override { sf_close (file); }

        bool readSamples (int* const* destinations, int destinationCount, int startOffset, juce::int64 startFrame,
                          int frames) override
        {
            const int channels = (int) numChannels;
            if (sf_seek (file, startFrame, SEEK_SET) < 0)
                return false;
            interleaved.resize ((size_t) frames * (size_t) channels);
            const sf_count_t got = sf_readf_float (file, interleaved.data(), frames);
            for (int c = 0; c < destinationCount; ++c)
            {
                if (destinations[c] == nullptr)
                    continue;
                auto* out = reinterpret_cast<float*> (destinations[c]) + startOffset;
                // In a stereo file, frame 3 of channel 1 is element 3 * 2 + 1 = 7. Frames past the
                // end and channels the file lacks become silence.
                for (int i = 0; i < frames; ++i)
                    out[i] = c < channels && i < got ? interleaved[(size_t) i * (size_t) channels + (size_t) c] : 0.0f;
            }
            return true;
        }

    private:
        SNDFILE* file;
        std::vector<float> interleaved;
    };
}

CafAudioFormat::CafAudioFormat() : ReadOnlyAudioFormat (cafFormatName, ".caf") {}

juce::Array<int> CafAudioFormat::getPossibleSampleRates()
{
    return { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
}

juce::Array<int> CafAudioFormat::getPossibleBitDepths()
{
    return { 8, 16, 24, 32 };
}

juce::AudioFormatReader* CafAudioFormat::createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    SF_INFO info {};
    SNDFILE* file = source != nullptr ? sf_open_virtual (&streamIo, SFM_READ, &info, source) : nullptr;
    // info.format also carries the sample encoding, so the mask leaves just the container to
    // compare.
    if (file != nullptr && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF && info.channels > 0 && info.samplerate > 0)
        return new CafReader (source, file, info);
    if (file != nullptr)
        sf_close (file);
    if (deleteStreamIfOpeningFails)
        delete source;
    return nullptr;
}
