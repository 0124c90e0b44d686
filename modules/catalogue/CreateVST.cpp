/*
 * Turns a plug-in description into a processor: a built-in module, a module working on a file, a
 * freshly compiled user module or a hosted external plug-in. CreateVST tries these in a fixed
 * order and the first match decides, with external hosting as the last resort. One
 * ModuleConstruction carries the request, and the branch that matches adds its file before the
 * kind is built. Several branches first ask the confinement in the loaded state, when there is
 * one, whether the file may be named. CreateSharedProcessor wraps the result, restores its
 * framework state and turns a silent failure into a message.
 */
#include "modules/catalogue/CreateVST.h"

#include "common/DataFolder.h"
#include "state/FileFileTree.h"
#include "state/FileLoading.h"
#include "modules/catalogue/ModuleKinds.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/hosted/ExternalVSTProcessor.h"
#include "modules/scripting/UserCodeCompiler.h"
#include "modules/framework/ModuleEngine.h"
#include "common/WaitForExecutionOnMainThread.h"
#include "state/LoadData.h"
#include "state/ResourceConfinement.h"
#include "state/TextTree.h"
#include "common/Utf8Text.h"

namespace
{
    bool IsAbsolute (const juce::String& identifier)
    {
        return identifier.startsWithChar ('/') || identifier.startsWithChar ('~');
    }

    // A leading tilde gives way to the home folder and the rest is kept, so "~/Amps/a.nam" becomes
    // the home path followed by "/Amps/a.nam".
    juce::String AbsolutePath (const juce::String& identifier)
    {
        if (identifier.startsWithChar ('~'))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName()
                   + identifier.substring (1);
        if (identifier.startsWithChar ('/'))
            return identifier;
        // External libraries are only opened from the data folder's "Plugins" folder, so a relative name means one
        // there.
        return juce::File (juce::String (ResolveDataFolder ("Plugins"))).getChildFile (identifier).getFullPathName();
    }

    // Accepts the extension at the end of the path, or on a folder within it: for ".caf" both
    // "/a/loop.caf" and "/a/loop.caf/take1" match. A relative name never matches, even with the
    // right ending.
    bool NamesFile (const juce::String& identifier, const char* folderPart, const char* extension)
    {
        return IsAbsolute (identifier)
            && (identifier.containsIgnoreCase (folderPart) || identifier.endsWithIgnoreCase (extension));
    }

    // Why a patch from elsewhere may not name the file; empty when it may, or when the request is the user's own.
    juce::String Refusal (const LoadData& state, const juce::String& path)
    {
        return state.confinement != nullptr ? TextFromUtf8 (state.confinement->Refusal (path.toStdString()))
                                            : juce::String();
    }

    // The file of a file kind, unless the patch may not name it.
    bool MayUse (const ModuleConstruction& arguments, const juce::String& path, juce::String& error)
    {
        // The text is overwritten in either case, so a permitted path leaves error empty.
        error = Refusal (arguments.state, path);
        return error.isEmpty();
    }

    // A decimal number of the digits given, saturated so that overlong text cannot overflow.
    int64_t DecimalValue (const juce::String& digits)
    {
        int64_t value = 0;
        // The limit leaves room for one more digit: even with a 9 appended the result still fits.
        // A saturated value lies above the limit, so further digits keep it there. Empty text
        // gives 0.
        for (const auto c : digits)
            value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (c - '0');
        return value;
    }

    std::unique_ptr<VSTHostProcessor> BuildFileKind (FileKind kind, const ModuleConstruction& arguments,
                                                     juce::String& error)
    {
        const auto& row = GetFileKind (kind);
        return ConstructModuleKind (row, arguments, juce::String::fromUTF8 (row.names[0]), error);
    }

    std::unique_ptr<VSTHostProcessor> BuildFactoryKind (const char* name, const ModuleConstruction& arguments,
                                                        juce::String& error)
    {
        // The lookup result is dereferenced unchecked, so name must be one that FindFactoryKind
        // knows.
        return ConstructModuleKind (*FindFactoryKind (name), arguments, name, error);
    }

    // Takes the arguments by value because the branch for an existing file writes the path into
    // its own copy.
    std::unique_ptr<VSTHostProcessor> BuildBuiltIn (ModuleConstruction arguments, juce::String& error)
    {
        const auto& identifier = arguments.description.fileOrIdentifier;
        if (identifier == "Cabinet")
            return BuildFileKind (FileKind::cabinet, arguments, error);
        // Permission is asked before the disk is looked at, so a refused path gives the refusal
        // text whether or not the file exists.
        if (IsAbsolute (identifier) && ! MayUse (arguments, identifier, error))
            return nullptr;
        if (IsAbsolute (identifier) && juce::File (AbsolutePath (identifier)).existsAsFile())
        {
            arguments.file = AbsolutePath (identifier);
            return BuildFileKind (FileKind::cabinet, arguments, error);
        }

        // A name such as "1_4711" splits at the first underscore: 1 in front selects the cabinet,
        // 100 the reverb. The second number must not be 0, so "1_0" fails, and so does "1", whose
        // missing part reads as 0.
        if (identifier.containsOnly ("0123456789_"))
        {
            const auto a = DecimalValue (identifier.upToFirstOccurrenceOf ("_", false, false));
            const auto b = DecimalValue (identifier.fromFirstOccurrenceOf ("_", false, false));
            if (a == 1 && b != 0)
                return BuildFileKind (FileKind::cabinet, arguments, error);
            if (a == 100 && b != 0)
                return BuildFactoryKind ("Reverb", arguments, error);
        }
        error = UnavailableModuleText (identifier);
        return nullptr;
    }

    juce::String CouldNotLoadText (const juce::PluginDescription& description)
    {
        const auto& shown = description.name.isNotEmpty() ? description.name : description.fileOrIdentifier;
        return "Could not load \"" + shown + "\"";
    }

    // The engine creates the instance on the message thread; the processor is built there too, because it
    // registers listeners with the instance and reads its editor state. An empty shown name names the processor
    // after the instance's own description.
    std::unique_ptr<VSTHostProcessor> InstantiateExternalPlugin (const ModuleConstruction& arguments,
                                                                 const juce::PluginDescription& description,
                                                                 const std::string& shownName, juce::String& error)
    {
        auto instance = arguments.engine.CreatePluginInstance (description, error);
        if (instance == nullptr)
            return nullptr;
        std::unique_ptr<VSTHostProcessor> processor;
        // The lambda holds the locals by reference, so the call must not return while it can still
        // run. The instance is moved only inside it; if it did not run, the instance is still here
        // to be disposed of.
        const bool ran = waitForExecutionOnMainThread ([&]
        {
            processor = CreateExternalVSTProcessor (arguments.api, arguments.engine, arguments.hostId, description,
                                                    std::move (instance), shownName, &arguments.state);
        });
        if (! ran)
        {
            // The instance was prepared on the message thread and is released and destroyed there.
            arguments.engine.DisposePluginInstance (std::move (instance), true);
            error = "Plug-in loading was cancelled.";
        }
        return processor;
    }

    // A skin: a data-folder file naming one hosted plug-in. False when the file is no skin and the factory goes on.
    bool BuildSkin (const ModuleConstruction& arguments, std::unique_ptr<VSTHostProcessor>& result,
                    juce::String& error)
    {
        std::unique_ptr<FileTree> folder (OpenDataFolderTree());
        if (folder == nullptr)
            return false;

        ByteBuffer bytes;
        // ReadFile reports failure by a non-empty text. The request then counts as settled, so
        // CreateVST does not go on to its other tests.
        if (! folder->ReadFile (arguments.description.fileOrIdentifier.toStdString(), bytes).empty())
        {
            error = "Error loading skin file";
            return true;
        }

        TextTreeParser parser (reinterpret_cast<const char*> (bytes.data), bytes.size, nullptr);
        // The identifier is the third token, after a word and a colon: skin : "Example" yields
        // Example once the quotes are stripped. A file that does not begin this way is left to the
        // later tests.
        if (parser.NextToken() == nullptr || ! parser.ExpectToken (":") || parser.NextToken() == nullptr)
            return false;
        std::string pluginIdentifier = parser.token;
        StripQuotes (pluginIdentifier);
        const auto plugin = TextFromUtf8 (pluginIdentifier);

        juce::PluginDescription found;
        // The lookup with 2 takes precedence; 1 is tried when that finds nothing.
        if (! arguments.engine.FindPluginDescription (2, plugin, found)
            && ! arguments.engine.FindPluginDescription (1, plugin, found))
        {
            error = "This patch could not be loaded, since " + plugin.toUpperCase() + " has not been installed.";
            return true;
        }
        // Hosts the plug-in that was found but shows it under the name in the request. If that
        // fails, result is null and the return is still true, so the error stands and no further
        // kind is tried.
        result = InstantiateExternalPlugin (arguments, found, arguments.description.name.toStdString(), error);
        return true;
    }
}

std::unique_ptr<VSTHostProcessor> CreateVST (ModuleAPI& api, ModuleEngine& engine,
                                             const juce::PluginDescription& description, const LoadData& state,
                                             PluginHostID hostId, juce::String& error)
{
    const auto& identifier = description.fileOrIdentifier;
    const auto& format = description.pluginFormatName;
    ModuleConstruction arguments { api, engine, hostId, state, description };

    // Null without a message lets the tests below go on; null with a message is a failure and ends
    // the request.
    if (auto processor = CreateModuleByName (api, identifier, state, engine, hostId, error))
        return processor;
    if (error.isNotEmpty())
        return nullptr;

    if (const auto* kind = FindFactoryKind (identifier))
        return ConstructModuleKind (*kind, arguments, identifier, error);
    // A saved patch names a cabinet by its node name alone; its state holds the seed or the file.
    if (identifier == "Cabinet")
        return BuildFileKind (FileKind::cabinet, arguments, error);

    if (format == "Nimbrel")
    {
        // Without this test an empty name would resolve to the "Plugins" folder itself.
        if (identifier.isEmpty())
            return nullptr;
        const auto path = AbsolutePath (identifier).toStdString();
        return ModuleHostProcessor::OpenNimbrelModule (api, path.c_str(), path.c_str(), hostId, &state);
    }

    // For these two formats the name is not tested for audio files, amp models or sample banks, so
    // a path ending in ".sfz" goes on to the later tests.
    if (format != "NHX" && format != "EQX")
    {
        if (NamesFile (identifier, ".caf/", ".caf"))
        {
            if (! MayUse (arguments, identifier, error))
                return nullptr;
            arguments.file = identifier;
            return BuildFileKind (FileKind::audioFile, arguments, error);
        }

        if (identifier.startsWith ("Nam:"))
        {
            const auto modelPath = identifier.substring (4);
            // A model the patch may not name leaves the amp without its file, which a save keeps.
            if (const auto refusal = Refusal (state, modelPath); refusal.isNotEmpty())
            {
                // The amp is still built, and its module is told the path and the reason. Both
                // casts are checked, so a null amp or another kind of module is returned as it is.
                auto amp = BuildFileKind (FileKind::neuralAmpModel, arguments, error);
                if (auto* host = dynamic_cast<ModuleHostProcessor*> (amp.get()))
                    if (auto* module = dynamic_cast<FileBasedSkelmorModule*> (host->GetModule()))
                        module->RefuseFile (modelPath.toStdString(), refusal.toStdString());
                return amp;
            }
            // A relative path is replaced by empty text, since juce::File expects an absolute path
            // or none. A model that is relative, missing or wrongly named gives null without a
            // message; CreateSharedProcessor then supplies one.
            const juce::File model (IsAbsolute (modelPath) ? AbsolutePath (modelPath) : juce::String());
            if (! IsAbsolute (identifier.substring (4)) || ! model.existsAsFile()
                || ! (model.getFileName().endsWithIgnoreCase (".nam")
                      || model.getFileName().endsWithIgnoreCase (".nam.bookmark")))
                return nullptr;
            arguments.file = model.getFullPathName();
            return BuildFileKind (FileKind::neuralAmpModel, arguments, error);
        }

        if (identifier.startsWith ("Sampler:"))
        {
            if (! MayUse (arguments, identifier.substring (8), error))
                return nullptr;
            arguments.file = identifier.substring (8);
            return BuildFileKind (FileKind::sampleBankReference, arguments, error);
        }

        if (format == "SFZ" || NamesFile (identifier, ".sfz/", ".sfz"))
        {
            if (! MayUse (arguments, identifier, error))
                return nullptr;
            arguments.file = identifier;
            return BuildFileKind (FileKind::sampleBank, arguments, error);
        }
    }

    // Reached only when the name matched none of the file tests above: a LOOP request for a path
    // ending in ".sfz" is handled as a sample bank before this.
    if (format == "LOOP")
    {
        if (! MayUse (arguments, identifier, error))
            return nullptr;
        arguments.file = identifier;
        return BuildFileKind (FileKind::loop, arguments, error);
    }
    if (format == "Reverb")
        return BuildFactoryKind ("Reverb", arguments, error);
    if (format == "Built-in")
        return BuildBuiltIn (arguments, error);

    if (format == "Skin")
    {
        std::unique_ptr<VSTHostProcessor> skin;
        if (BuildSkin (arguments, skin, error))
            return skin;
    }

    if (IsAbsolute (identifier)
        && (identifier.containsIgnoreCase (".lua/") || identifier.endsWithIgnoreCase (".lua")
            || identifier.endsWithIgnoreCase (".html") || identifier.endsWithIgnoreCase (".zip")))
    {
        if (! MayUse (arguments, identifier, error))
            return nullptr;
        arguments.file = identifier;
        return BuildFileKind (FileKind::script, arguments, error);
    }

    // A user C++ module: its source is compiled on the spot, from the Developer folder only and in developer mode.
    if (identifier.endsWith (".cpp") && ! api.IsSandboxed())
    {
        if (IsAbsolute (identifier) && ! MayUse (arguments, identifier, error))
            return nullptr;
        const juce::File source = UserCodeCompiler::FindSource (IsAbsolute (identifier) ? AbsolutePath (identifier) : identifier);
        // An empty File means that no source was found; the request then falls through to the
        // external plug-in attempt.
        if (source != juce::File())
        {
            if (! UserCodeCompiler::MayCompile (api, source, error))
            {
                api.ShowMessage (error.toStdString());
                return nullptr;
            }
            // The build is held in a local until BuildFileKind has returned, because the module is
            // given its library only as a path.
            const auto build = UserCodeCompiler::Compile (api, source, error);
            if (build == nullptr)
                return nullptr;
            arguments.file = source.getFullPathName();
            arguments.library = build->library.getFullPathName();
            // The library goes with its folder once the module has loaded it.
            return BuildFileKind (FileKind::userCode, arguments, error);
        }
    }

    auto hosted = InstantiateExternalPlugin (arguments, description, {}, error);
    if (hosted != nullptr)
        return hosted;
    // A message that starts this way is replaced by one naming the identifier. Others are kept,
    // such as the one for a cancelled load, and a failure without any text gets the general one.
    if (error.startsWith ("No compatible "))
        error = "Could not load plugin: " + identifier;
    if (error.isEmpty())
        error = CouldNotLoadText (description);
    return nullptr;
}

juce::String CreateSharedProcessor (ModuleAPI& api, ModuleEngine& engine, const juce::PluginDescription& description,
                                    std::shared_ptr<VSTHostProcessor>& processor, const LoadData& state,
                                    PluginHostID hostId)
{
    juce::String error;
    // The assignment replaces whatever the caller's pointer held, with null when creation fails.
    processor = CreateVST (api, engine, description, state, hostId, error);
    if (processor != nullptr)
        processor->RestoreFrameworkState (state);
    // Some branches of CreateVST return null without a text, such as the one for an empty Nimbrel
    // name. This test gives each null processor a message.
    if (error.isEmpty() && processor == nullptr)
        error = "Plugin " + (description.fileOrIdentifier.isNotEmpty() ? description.fileOrIdentifier : description.name)
              + " could not be loaded";
    return error;
}
