#pragma once

#include "modules/framework/JUCEVSTHostProcessor.h"

#include <juce_core/juce_core.h>

// A rack node that is a built-in instrument in its own right: no inputs and two outputs.
class Synth : public JUCEVSTHostProcessor
{
public:
    Synth (const juce::String& processorName, const juce::String& processorDescriptiveName);

    std::string GetName() override { return name.toStdString(); }
    std::string GetManufacturer() override { return descriptiveName.toStdString(); }
    int GetNumInputs() override { return 0; }
    int GetNumOutputs() override { return 2; }
    void FillPluginDescription (juce::PluginDescription& description) override;

protected:
    juce::String name;
    juce::String descriptiveName;
};
