/*
 * Forwards one host parameter to the processor by its index, keeping no value of its own, so the
 * processor's state is what getValue returns.
 */
#include "shell/RYNAudioProcessorParameter.h"

#include "shell/Ryn2AudioProcessor.h"

RYNAudioProcessorParameter::RYNAudioProcessorParameter (Ryn2AudioProcessor& owner, int parameterIndex)
    : juce::AudioProcessorParameter (parameterIndex), processor (owner), index (parameterIndex)
{
}

float RYNAudioProcessorParameter::getValue() const
{
    return processor.GetParameterValue (index);
}

void RYNAudioProcessorParameter::setValue (float newValue)
{
    processor.SetParameterValue (index, newValue);
}

juce::String RYNAudioProcessorParameter::getName (int maximumStringLength) const
{
    // Index 3 gives "Patch Bay 3", 11 characters long; with less than 12 allowed it is "P3".
    if (maximumStringLength >= 12)
        return "Patch Bay " + juce::String (index);
    return "P" + juce::String (index);
}

float RYNAudioProcessorParameter::getValueForText (const juce::String& text) const
{
    return (float) text.getDoubleValue();
}
