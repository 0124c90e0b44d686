#pragma once

#include "rack_api/ModuleAPI.h"
#include "modules/framework/VSTHostProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class ModuleEngine;
struct LoadData;

// Everything a module kind's constructor may take; each kind uses the subset its row names.
struct ModuleConstruction
{
    ModuleAPI& api;
    ModuleEngine& engine;
    PluginHostID hostId;
    const LoadData& state;
    const juce::PluginDescription& description;
    // The file a file-based kind plays or runs; empty for the named kinds.
    juce::String file = {};
    // A user C++ module's library, compiled from the file.
    juce::String library = {};
};

using ModuleConstructor = std::unique_ptr<VSTHostProcessor> (*) (const ModuleConstruction&);

// One module kind of the factory's vocabulary. A kind whose module is not part of this build has no constructor:
// asking for it answers that it is unavailable, so a patch naming it keeps the module's text.
struct ModuleKind
{
    const char* names[2];
    bool anyCase;
    ModuleConstructor construct;
    // An exception's own text is the error text for the user; other kinds' failures are named after the kind.
    bool reportsExceptions = false;
};

// The text for a module kind this build cannot make.
juce::String UnavailableModuleText (const juce::String& name);

// Builds the processor of a built-in module kind by name. Nothing, with the error untouched, for a name no kind has;
// nothing with a text for a kind this build lacks or whose construction reported an exception.
std::unique_ptr<VSTHostProcessor> CreateModuleByName (ModuleAPI& api, const juce::String& name, const LoadData& state,
                                                      ModuleEngine& engine, PluginHostID hostId, juce::String& error);

// The name by which the factory builds each kind this build makes (the first of its names), both tables and the
// built-in "Cabinet", in table order.
std::vector<juce::String> BuiltModuleKindNames();

// Whether a name is in the factory's vocabulary of built-in kinds (both tables), whether or not this build has it.
bool IsModuleKindName (const juce::String& name);

// The factory's own built-in kinds, compared exactly; null when the identifier is none of them.
const ModuleKind* FindFactoryKind (const juce::String& identifier);

// The first name of every kind this build can make without a file: the named kinds, the factory's own, the cabinet.
std::vector<juce::String> BuildableModuleKindNames();

// The kinds that play or run a file, and the cabinet, which the factory reaches only through its "Built-in" entries.
enum class FileKind { audioFile, neuralAmpModel, sampleBankReference, sampleBank, loop, script, userCode, cabinet };
const ModuleKind& GetFileKind (FileKind kind);

// Every kind of the three tables that this build can make.
std::vector<const ModuleKind*> ConstructibleModuleKinds();

// Builds a kind of any table; nothing with the unavailable text when it has no constructor, and nothing with an
// error text when building it throws: no exception leaves the factory.
std::unique_ptr<VSTHostProcessor> ConstructModuleKind (const ModuleKind& kind, const ModuleConstruction& arguments,
                                                       const juce::String& name, juce::String& error);
