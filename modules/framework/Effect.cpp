#include "modules/framework/Effect.h"

#include <juce_audio_processors/juce_audio_processors.h>

Effect::Effect (const juce::String& processorName, const juce::String& processorDescription)
    : name (processorName), description (processorDescription)
{
}

void Effect::FillPluginDescription (juce::PluginDescription& out)
{
    out.name = GetName();
    out.descriptiveName = description;
    out.pluginFormatName = "Built-in";
    out.category = "Effects";
    out.manufacturerName = "Quorvane";
    out.version = "1.0";
    out.fileOrIdentifier = name;
    out.lastFileModTime = juce::Time (2015, 1, 1, 1, 1, 0, 0, true);
    out.isInstrument = false;
    out.numInputChannels = 2;
    out.numOutputChannels = 2;
    out.hasSharedContainer = false;
}
