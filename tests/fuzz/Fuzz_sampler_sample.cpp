#include "modules/media/SamplerLayerBuilding.h"
#include "tests/fuzz/SamplerFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

// Any bytes as a sample file of a sampler layer (read through every format the Sampler registers, trimmed, looped,
// converted to a 48 kHz engine and measured), and as a spectral-archive entry. Whatever a layer keeps must play:
// finite samples, and positions inside its buffers.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& formats = SamplerFormats();
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("fuzz-sampler-" + juce::String ((int) getpid()) + ".wav");
    static const struct Remover
    {
        ~Remover() { file.deleteFile(); }
    } remover;
    if (! file.replaceWithData (data, size))
        return 0;

    SamplerLibraryGroup group;
    group.regions.resize (2);
    for (auto& region : group.regions)
    {
        region.samplePath = file.getFullPathName().toStdString();
        region.rootKey = 60;
    }
    // The second region asks for a stretch and a loop of the file, from its first bytes.
    if (size >= 8)
    {
        group.regions[1].startFrame = data[0] | data[1] << 8;
        group.regions[1].endFrame = data[2] | data[3] << 8 | data[4] << 16;
        group.regions[1].loopStart = data[5] << 8;
        group.regions[1].loopEnd = data[6] << 8 | data[7] << 16;
    }
    // Writing no bytes leaves no file, and a missing file fails the build.
    const auto built = BuildSamplerLayerGroup (group, 48000.0, formats);
    if (built == nullptr && file.existsAsFile())
        __builtin_trap();
    for (const auto& region : built != nullptr ? built->regions : group.regions)
    {
        if (region.leftSamples.empty())
            continue;
        const auto last = (size_t) std::max (region.endFrame, region.loopEnd);
        if (region.leftSamples.size() < last || (! region.rightSamples.empty() && region.rightSamples.size() != region.leftSamples.size()))
            __builtin_trap();
        for (const float x : region.leftSamples)
            if (! std::isfinite (x))
                __builtin_trap();
    }

    SamplerLibraryEntry archive;
    archive.rootKey = 1 + (size > 0 ? data[0] % 127 : 0);
    archive.sampleRate = 44100.0f;
    SynthesiseArchiveRegion (data, (int64_t) size, archive);
    for (const float x : archive.leftSamples)
        if (! std::isfinite (x))
            __builtin_trap();
    return 0;
}
