#pragma once

#include "modules/media/CafAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

// The audio formats the Sampler reads its samples with (JUCE's basic formats and CAF), made once for the fuzzing run
// and never destroyed: the fuzzer ends the process.
inline juce::AudioFormatManager& SamplerFormats()
{
    static juce::AudioFormatManager& formats = *[] {
        auto* made = new juce::AudioFormatManager();
        made->registerBasicFormats();
        made->registerFormat (new CafAudioFormat(), false);
        return made;
    }();
    return formats;
}
