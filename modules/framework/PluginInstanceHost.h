#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Makes and disposes of the hosted plug-in instances that modules wrap; the engine implements it.
class PluginInstanceHost
{
public:
    virtual ~PluginInstanceHost() = default;

    // Created, prepared and destroyed on the message thread for callers on any thread.
    virtual std::unique_ptr<juce::AudioPluginInstance> CreatePluginInstance (const juce::PluginDescription& description,
                                                                             juce::String& error) = 0;
    virtual void DisposePluginInstance (std::unique_ptr<juce::AudioPluginInstance> instance, bool release) = 0;
    virtual bool FindPluginDescription (int listNumber, const juce::String& name,
                                        juce::PluginDescription& out) const = 0;
};
