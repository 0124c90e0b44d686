#include "modules/media/MovieAudioFormat.h"
#include "modules/media/MovieContainerClaims.h"
#include "modules/media/SFZBank.h"
#include "modules/media/SampleBankResources.h"
#include "modules/media/SamplerLayerBuilding.h"
#include "state/BoundedAudioReader.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/ResourceConfinement.h"
#include "tests/fuzz/SamplerFormats.h"
#include "tests/support/audio/CraftedAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // An opened reader holds to the bounds, and no sample it hands on is beyond the loudest a sound can be or not
    // finite, whatever its stream holds: its first frames and its last are read.
    void ReadAsThePlayersDo (juce::AudioFormatReader& reader)
    {
        if (reader.numChannels < 1 || reader.numChannels > 64 || ! (reader.sampleRate >= kLowestAudioFileRate)
            || ! (reader.sampleRate <= kHighestAudioFileRate) || reader.lengthInSamples <= 0)
            __builtin_trap();
        juce::AudioBuffer<float> frames ((int) reader.numChannels, 1024);
        for (const juce::int64 start : { juce::int64 { 0 }, juce::int64 { 1024 }, std::max<juce::int64> (reader.lengthInSamples - 512, 0) })
        {
            frames.clear();
            reader.read (&frames, 0, 1024, start, true, true);
            for (int ch = 0; ch < frames.getNumChannels(); ++ch)
                for (int i = 0; i < frames.getNumSamples(); ++i)
                    if (! (std::abs (frames.getSample (ch, i)) <= 16.0f))
                        __builtin_trap();
        }
    }

    void OpenAndRead (const void* bytes, size_t size)
    {
        std::string reason;
        if (const auto reader = OpenBoundedAudioReader (SamplerFormats(), std::make_unique<juce::MemoryInputStream> (bytes, size, false),
                                                        { "an audio file", 64 }, reason))
            ReadAsThePlayersDo (*reader);
    }

    // The beginnings of valid files of each format the players read, each as far as its header reaches: the bytes
    // given then stand for its body.
    const std::vector<juce::MemoryBlock>& ValidHeaders()
    {
        static const std::vector<juce::MemoryBlock> headers = [] {
            std::vector<juce::MemoryBlock> made;
            juce::AudioBuffer<float> tone (1, 4096);
            for (int i = 0; i < tone.getNumSamples(); ++i)
                tone.setSample (0, i, 0.3f * (float) std::sin (0.05 * i));
            const auto written = [&tone] (juce::AudioFormat& format, int bits) {
                juce::MemoryBlock file;
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    format.createWriterFor (new juce::MemoryOutputStream (file, false), 44100.0, 1, bits, {}, 0));
                writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
                writer.reset();
                return file;
            };
            juce::FlacAudioFormat flac;
            juce::OggVorbisAudioFormat ogg;
            const auto flacFile = written (flac, 16), oggFile = written (ogg, 16);
            // FLAC: its metadata (STREAMINFO, and what follows it, up to the first frame's sync code).
            size_t flacFrames = 4;
            const auto* f = static_cast<const uint8_t*> (flacFile.getData());
            while (flacFrames + 1 < flacFile.getSize() && ! (f[flacFrames] == 0xff && (f[flacFrames + 1] & 0xfe) == 0xf8))
                ++flacFrames;
            made.emplace_back (flacFile.getData(), flacFrames);
            // Ogg: the pages of its three headers (a granule position of 0).
            const auto* o = static_cast<const uint8_t*> (oggFile.getData());
            size_t oggSound = 4;
            while (oggSound + 14 <= oggFile.getSize()
                   && ! (std::memcmp (o + oggSound, "OggS", 4) == 0 && std::any_of (o + oggSound + 6, o + oggSound + 14, [] (uint8_t b) { return b != 0; })))
                ++oggSound;
            made.emplace_back (oggFile.getData(), oggSound);
            // MPEG-1 layer III, 128 kbit/s at 44.1 kHz, and ID3v2 before it.
            made.emplace_back ("\xff\xfb\x90\x64", 4);
            made.emplace_back ("ID3\x03\0\0\0\0\0\x0a\0\0\0\0\0\0\0\0\0\0\xff\xfb\x90\x64", 24);
            // WAV and AIFF whose data chunks claim 64 KB: floats, and 16-bit whole numbers.
            made.push_back (CraftedAudio::Wav (3, 1, 44100, 32, 65536, {}));
            made.push_back (CraftedAudio::Wav (1, 2, 44100, 16, 65536, {}));
            made.push_back (CraftedAudio::Aiff (1, 44100.0, 32768, {}));
            return made;
        }();
        return headers;
    }
}

// Any bytes five ways: as an audio file opened the way every media reader opens one (WAV, AIFF, FLAC, Ogg, MP3, CAF);
// as the body behind a valid header of each of those formats; as packed data (zstd and xz) unpacked as an audio file
// is, within its bound, and then opened; as a movie's tables and as a movie whose sound a media player reads; and as
// the text of an SFZ bank in a folder that holds one sample, whose groups are built as the Sampler builds a layer once
// the bank's sample paths have passed the confinement to that folder. An opened reader holds to the bounds and hands
// on no sample that is no sound; a movie's reader holds one or two channels within full scale, read on and read again
// from its start; a built group holds its frames within its buffers and its ceiling, and reads no sample outside the
// folder.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& formats = SamplerFormats();
    static const juce::File folder = [] {
        const auto made = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("fuzz-media-" + juce::String ((int) getpid()));
        made.createDirectory();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (made.getChildFile ("tone.wav")), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> tone (1, 4800);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.3f * (float) std::sin (0.05 * i));
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
        return made;
    }();
    static const struct Remover
    {
        ~Remover() { folder.deleteRecursively(); }
    } remover;
    static const ResourceConfinement confinement ({ folder.getFullPathName().toStdString() });

    OpenAndRead (data, size);
    for (const auto& header : ValidHeaders())
    {
        juce::MemoryBlock file (header);
        file.append (data, size);
        OpenAndRead (file.getData(), file.getSize());
    }
    const UnpackLimit limit { kMostAudioBytesPerPackedByte, kAudioBytesUnpackedAnyway };
    for (const int32_t packing : { (int32_t) PackingZstd, (int32_t) PackingXz })
    {
        ByteBuffer unpacked;
        if (DecompressData (data, (int32_t) size, packing, unpacked, limit).empty())
        {
            if (unpacked.size > limit.MostBytes ((int64_t) size))
                __builtin_trap();
            OpenAndRead (unpacked.data, (size_t) unpacked.size);
        }
    }
    std::string reason;

    // The walks of a movie's tables, on any bytes; then the bytes as a movie whose sound is read as a player reads it,
    // from its start on and from the start again, a few seconds of it to keep each run short.
    ReadIsoMediaClaims (data, size);
    if (AviBytesHeld (data, size) > size)
        __builtin_trap();
    static juce::AudioFormatManager& movies = *[] {
        auto* made = new juce::AudioFormatManager();
        made->registerFormat (new MovieAudioFormat(), false);
        return made;
    }();
    if (const auto reader = OpenBoundedAudioReader (movies, std::make_unique<juce::MemoryInputStream> (data, size, false),
                                                    { "an audio file", 64 }, reason))
    {
        if (reader->numChannels < 1 || reader->numChannels > 2)
            __builtin_trap();
        constexpr int block = 4096;
        juce::AudioBuffer<float> sound ((int) reader->numChannels, block);
        for (const juce::int64 start : { juce::int64 { 0 }, juce::int64 { block }, juce::int64 { 1 } << 18, juce::int64 { 0 } })
        {
            reader->read (&sound, 0, block, start, true, true);
            if (! (sound.getMagnitude (0, block) <= 1.0f))
                __builtin_trap();
        }
    }

    SampleBank bank;
    ParseSFZText (std::string (reinterpret_cast<const char*> (data), size), folder.getFullPathName().toStdString(), bank);
    if (! SampleRefusal (bank, confinement).empty())
        return 0;
    for (const auto& group : bank)
    {
        const auto built = BuildSamplerLayerGroup (group, 48000.0, formats, &reason);
        int64_t frames = 0;
        for (const auto& region : built != nullptr ? built->regions : std::vector<SamplerLibraryEntry> {})
        {
            frames += (int64_t) region.leftSamples.size();
            if (region.leftSamples.empty())
                continue;
            const auto last = (size_t) std::max (region.endFrame, region.loopEnd);
            if (region.leftSamples.size() < last || region.startFrame < 0 || region.loopStart < 0)
                __builtin_trap();
        }
        if (frames > mostGroupFrames + 300 * (int64_t) group.regions.size())
            __builtin_trap();
    }
    return 0;
}
