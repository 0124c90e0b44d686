#pragma once

#include "modules/framework/ModuleHostProcessor.h"
#include "modules/hosted/ExternalVSTModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

class ModuleEngine;
struct LoadData;

// What the parameter selector shows of a hosted plug-in: its parameter tree.
struct PluginInstanceInfo
{
    const juce::AudioProcessorParameterGroup* parameters = nullptr;
};

// A rack slot holding a hosted plug-in instance, which it owns; its module feeds the plug-in.
class ExternalVSTProcessor final : public ModuleHostProcessor, public juce::AudioProcessorListener
{
public:
    ExternalVSTProcessor (ModuleAPI& motherApi, ModuleEngine& engine, PluginHostID hostId,
                          const juce::PluginDescription& description,
                          std::unique_ptr<juce::AudioPluginInstance> instance, const std::string& displayName,
                          const LoadData* state);
    ~ExternalVSTProcessor() override;

    ProcessorCapabilities GetCapabilities() override;
    bool HostsExternalPlugin() override { return true; }
    // Message thread; the caller owns the editor. Null without an instance or editor, or while one is open.
    juce::AudioProcessorEditor* GetEditor() override;
    std::unique_ptr<EditorHeader> CreateEditor() override { return {}; }
    PluginInstanceInfo* GetPluginInstanceInfo() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    juce::AudioPluginInstance* GetInstance() const { return instance.get(); }
    ExternalVSTModule* GetExternalModule() const { return static_cast<ExternalVSTModule*> (module); }

private:
    ModuleEngine& engine;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    PluginHostID hostId;
    PluginInstanceInfo info;
};

// Message thread only. Wraps a created instance (ownership passes in) for a slot; without an instance the
// processor has no module. An empty display name takes the plug-in's own.
std::unique_ptr<ExternalVSTProcessor> CreateExternalVSTProcessor (ModuleAPI& motherApi, ModuleEngine& engine,
                                                                  PluginHostID hostId,
                                                                  const juce::PluginDescription& description,
                                                                  std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                  const std::string& displayName,
                                                                  const LoadData* state);
