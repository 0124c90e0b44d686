#pragma once

#include "modules/framework/VSTHostProcessor.h"

#include <memory>

namespace juce
{
    class AudioProcessorEditor;
    class MemoryBlock;
    class PluginDescription;
}
struct PluginInstanceInfo;

// A rack node that describes itself as a JUCE plug-in.
class JUCEVSTHostProcessor : public VSTHostProcessor
{
public:
    // The header row shown above a hosted plug-in's editor.
    class EditorHeader
    {
    public:
        virtual ~EditorHeader() = default;
    };

    virtual void GetState (juce::MemoryBlock& block) = 0;
    virtual juce::AudioProcessorEditor* GetEditor() { return nullptr; }
    virtual std::unique_ptr<EditorHeader> CreateEditor() { return {}; }
    virtual bool GetColour (int, float&, float&, float&) { return false; }
    // Parameter rows for the page size; the page size itself without parameters.
    virtual int GetLayoutColumns (int pageSize);
    virtual void FillPluginDescription (juce::PluginDescription& description) = 0;
    virtual PluginInstanceInfo* GetPluginInstanceInfo() { return nullptr; }
};
