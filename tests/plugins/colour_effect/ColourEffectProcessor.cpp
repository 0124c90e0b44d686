/*
 * Builds the stereo effect and an editor that paints two flat areas from the sizes and colour in
 * the class's constants. A request for an editor reaches createEditor, which returns a new
 * ColourEditor for the caller to own.
 */
#include "tests/plugins/colour_effect/ColourEffectProcessor.h"

namespace
{
    class ColourEditor final : public juce::AudioProcessorEditor
    {
    public:
        explicit ColourEditor (ColourEffectProcessor& owner) : AudioProcessorEditor (owner)
        {
            setSize (ColourEffectProcessor::editorWidth, ColourEffectProcessor::editorHeight);
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (ColourEffectProcessor::editorColour));
            g.setColour (juce::Colours::white);
            // Painted after the fill so that it covers it: 200 / 8 makes rows 0 to 24 white.
            g.fillRect (getLocalBounds().withHeight (getHeight() / 8));
        }
    };
}

ColourEffectProcessor::ColourEffectProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

juce::AudioProcessorEditor* ColourEffectProcessor::createEditor()
{
    return new ColourEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ColourEffectProcessor();
}
