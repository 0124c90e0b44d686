#include "modules/media/MovieAudioFormat.h"
#include "modules/media/SFZBank.h"
#include "modules/media/SampleBankResources.h"
#include "modules/media/SamplerLayerBuilding.h"
#include "state/BoundedAudioReader.h"
#include "state/ResourceConfinement.h"
#include "tests/fuzz/SamplerFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

// Any bytes three times: as an audio file opened the way every media reader opens one (WAV, AIFF, FLAC, CAF headers),
// as a movie whose sound a media player reads, and as the text of an SFZ bank in a folder that holds one sample, whose
// groups are built as the Sampler builds a layer once the bank's sample paths have passed the confinement to that
// folder. An opened reader holds to the bounds and reads its first and last frames; a movie's reader holds one or two
// channels within full scale and its ceiling; a built group holds its frames within its buffers and its ceiling, and
// reads no sample outside the folder.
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

    std::string reason;
    if (const auto reader = OpenBoundedAudioReader (formats, std::make_unique<juce::MemoryInputStream> (data, size, false),
                                                    { "an audio file", 64 }, reason))
    {
        if (reader->numChannels < 1 || reader->numChannels > 64 || ! (reader->sampleRate >= kLowestAudioFileRate)
            || ! (reader->sampleRate <= kHighestAudioFileRate) || reader->lengthInSamples < 0)
            __builtin_trap();
        juce::AudioBuffer<float> frames ((int) reader->numChannels, 256);
        reader->read (&frames, 0, 256, 0, true, true);
        reader->read (&frames, 0, 256, std::max<int64_t> (reader->lengthInSamples - 128, 0), true, true);
    }

    // A ceiling of a few seconds keeps each run short; the reader stops at it as at any other.
    constexpr int64_t movieCeiling = 1 << 18;
    static juce::AudioFormatManager& movies = *[] {
        auto* made = new juce::AudioFormatManager();
        made->registerFormat (new MovieAudioFormat (movieCeiling), false);
        return made;
    }();
    if (const auto reader = OpenBoundedAudioReader (movies, std::make_unique<juce::MemoryInputStream> (data, size, false),
                                                    { "an audio file", 64 }, reason))
    {
        if (reader->numChannels < 1 || reader->numChannels > 2 || reader->lengthInSamples > movieCeiling)
            __builtin_trap();
        juce::AudioBuffer<float> sound ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&sound, 0, sound.getNumSamples(), 0, true, true);
        if (! (sound.getMagnitude (0, sound.getNumSamples()) <= 1.0f))
            __builtin_trap();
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
