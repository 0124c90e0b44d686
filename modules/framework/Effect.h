#pragma once

#include "modules/framework/JUCEVSTHostProcessor.h"

#include <juce_core/juce_core.h>

// A named stereo rack node.
class Effect : public JUCEVSTHostProcessor
{
public:
    Effect (const juce::String& processorName, const juce::String& processorDescription);

    std::string GetName() override { return name.toStdString(); }
    int GetNumInputs() override { return 2; }
    int GetNumOutputs() override { return 2; }
    void FillPluginDescription (juce::PluginDescription& description) override;

protected:
    juce::String name;
    juce::String description;
};
