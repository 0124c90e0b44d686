#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class Ryn2AudioProcessor;

// One of the nine "Patch Bay" host parameters; the chain receives it as MIDI controller <index>.
class RYNAudioProcessorParameter : public juce::AudioProcessorParameter
{
public:
    RYNAudioProcessorParameter (Ryn2AudioProcessor& owner, int index);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override;

private:
    Ryn2AudioProcessor& processor;
    const int index;
};
