#pragma once

#include "modules/media/ReadOnlyAudioFormat.h"

// Reads Core Audio Format (".caf") files, which JUCE reads only on macOS, through libsndfile. Reading only: the
// sampler opens the CAF samples that EXS instruments name. Register it after the basic formats.
class CafAudioFormat final : public ReadOnlyAudioFormat
{
public:
    CafAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    // Any stream libsndfile recognises as CAF; none for anything else.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};
