/*
 * Ties one plug-in instance to one rack slot. The constructor takes ownership of the instance,
 * builds a module that works on it through a raw pointer, and listens to the instance; the
 * destructor ends the listening and passes the instance to the engine for disposal. When no
 * instance is given, no module is built, the capabilities keep their defaults, and the editor and
 * parameter queries answer null.
 */
#include "modules/hosted/ExternalVSTProcessor.h"

#include "common/PluginDisplayName.h"
#include "modules/framework/ModuleEngine.h"
#include "common/Utf8Text.h"

namespace
{
    // A non-empty display name wins. With an empty one the name is built from the description the
    // instance fills in about itself; without an instance there is nothing to ask, so the given
    // text is used even when empty.
    juce::String ProcessorName (const juce::AudioPluginInstance* instance, const std::string& displayName)
    {
        if (! displayName.empty() || instance == nullptr)
            return TextFromUtf8 (displayName);
        juce::PluginDescription own;
        instance->fillInPluginDescription (own);
        return PluginDisplayName (own);
    }
}

// The base class is initialised before the members, so ProcessorName can still read pluginInstance
// here; the move into the instance member comes afterwards.
ExternalVSTProcessor::ExternalVSTProcessor (ModuleAPI& motherApi, ModuleEngine& owningEngine, PluginHostID slotHostId,
                                            const juce::PluginDescription& description,
                                            std::unique_ptr<juce::AudioPluginInstance> pluginInstance,
                                            const std::string& displayName, const LoadData* state)
    : ModuleHostProcessor (motherApi, ProcessorName (pluginInstance.get(), displayName), juce::String(), slotHostId),
      engine (owningEngine), instance (std::move (pluginInstance)), hostId (slotHostId)
{
    if (instance == nullptr)
        return;
    // The module gets only the raw pointer, and ownership stays in this class. Channel counts and
    // MIDI flags are read once, at this point, and passed as plain values.
    module = new ExternalVSTModule (moduleApi, hostId, engine, description, instance.get(),
                                    instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(),
                                    instance->acceptsMidi(), instance->producesMidi(), state);
    instance->addListener (this);
}

ExternalVSTProcessor::~ExternalVSTProcessor()
{
    if (instance != nullptr)
    {
        // Both calls need the pointer, which is null once the move below has handed the instance
        // to the engine.
        instance->removeListener (this);
        instance->setPlayHead (nullptr);
        engine.DisposePluginInstance (std::move (instance), true);
    }
}

ProcessorCapabilities ExternalVSTProcessor::GetCapabilities()
{
    ProcessorCapabilities capabilities;
    if (module != nullptr)
    {
        // Both getters return the module's one MIDI effect flag, so the pair is either 1 and 2 for
        // a MIDI effect or 0 and 0 for another plug-in.
        capabilities.noteClass = module->IsNoteEffect() ? 1 : 0;
        capabilities.audioClass = module->IsBeforeInstrument() ? 2 : 0;
    }
    return capabilities;
}

juce::AudioProcessorEditor* ExternalVSTProcessor::GetEditor()
{
    // An open editor already has an owner. createEditorIfNeeded would return that same editor
    // again, and two callers would then each believe they own it, hence null while one is active.
    if (instance == nullptr || ! instance->hasEditor() || instance->getActiveEditor() != nullptr)
        return nullptr;
    return instance->createEditorIfNeeded();
}

PluginInstanceInfo* ExternalVSTProcessor::GetPluginInstanceInfo()
{
    if (instance == nullptr)
        return nullptr;
    // The result points at a member of this processor and at a tree held by the instance, so a
    // caller must not keep it beyond the life of either.
    info.parameters = &instance->getParameterTree();
    return &info;
}

std::unique_ptr<ExternalVSTProcessor> CreateExternalVSTProcessor (ModuleAPI& motherApi, ModuleEngine& engine,
                                                                  PluginHostID hostId,
                                                                  const juce::PluginDescription& description,
                                                                  std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                  const std::string& displayName,
                                                                  const LoadData* state)
{
    jassert (juce::MessageManager::existsAndIsCurrentThread());
    return std::make_unique<ExternalVSTProcessor> (motherApi, engine, hostId, description, std::move (instance),
                                                   displayName, state);
}
