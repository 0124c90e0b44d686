#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Reads Core Audio Format (".caf") files, which JUCE reads only on macOS, through libsndfile. Reading only: the
// sampler opens the CAF samples that EXS instruments name. Register it after the basic formats.
class CafAudioFormat final : public juce::AudioFormat
{
public:
    CafAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    // Any stream libsndfile recognises as CAF; none for anything else.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};
