/*
 * Checks what the module factory answers for a name, a file path or a built-in identifier: which
 * processor class it builds, what display name that node shows, or which error text comes back.
 * Most cases go through one helper that fills in a plugin description, calls CreateVST and hands
 * back the error, with the processor as an optional second result. The tests then cast that
 * processor to the expected class, since the error text alone doesn't show what was built. Cases
 * that need a file on disk write or copy it into a data folder first, because the factory looks
 * there.
 */
#include "FakeModuleAPI.h"

#include "common/DataFolder.h"
#include "modules/catalogue/ChainModule.h"
#include "modules/catalogue/CreateVST.h"
#include "modules/catalogue/ModuleKinds.h"
#include "modules/catalogue/PatchSettingsModule.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "modules/effects/cabinet/ConvolverModule.h"
#include "modules/effects/tubeamp/PreAmpModule.h"
#include "modules/media/BackingMediaModule.h"
#include "modules/scripting/NetworkModule.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "trackers/bass/Bolmar3Processor.h"
#include "trackers/cello/Pennow1Processor.h"
#include "trackers/flash/Tavrel31Processor.h"
#include "trackers/hex/HexGuitar31Processor.h"
#include "trackers/hex/HexGuitarProcessor.h"
#include "trackers/wind/Flosk3Processor.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
    struct Factory
    {
        // Returns the error text and leaves the processor to the caller only when out is given.
        // Without out the call also expects that nothing was built, so a case that should build
        // must pass out. An empty error doesn't prove success: "Nam:/missing.nam" gives an empty
        // error and a null processor. An empty format means the identifier alone decides what is
        // built.
        juce::String Create (const juce::String& identifier, const juce::String& format = {},
                             std::unique_ptr<VSTHostProcessor>* out = nullptr)
        {
            juce::PluginDescription description;
            description.fileOrIdentifier = identifier;
            description.pluginFormatName = format;
            juce::String error;
            auto processor = CreateVST (api, engine, description, LoadData {}, 7, error);
            if (out != nullptr)
                *out = std::move (processor);
            else
                EXPECT_EQ (processor, nullptr) << identifier;
            return error;
        }

        // Members are destroyed in reverse order, so the engine goes before the API. Tests declare
        // their processors after the Factory, which means those go first of all and never outlive
        // the two objects they were created with.
        FakeModuleAPI api;
        SkelmorEngine engine;
    };

    // Builds the refusal text for a built-in identifier. The identifier is repeated exactly as
    // given, so "1_0" yields "The 1_0 module isn't available in this version."
    juce::String Unavailable (const char* name)
    {
        return juce::String ("The ") + name + " module isn't available in this version.";
    }
}

TEST (ModuleFactory, NamesFollowTheirRowsCaseRules)
{
    Factory factory;
    const std::pair<const char*, juce::String> cases[] = {
        { "tube amp", "Could not load plugin: tube amp" },
        { "patch settings", "Could not load plugin: patch settings" },
        // Exact rows match nothing in another case; the name then reaches the hosted plug-in step, where no
        // plug-in format knows it.
        { "gain", "Could not load plugin: gain" },
        { "Unknown Thing", "Could not load plugin: Unknown Thing" },
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ (factory.Create (name), expected) << name;
    // A row of any case builds its kind whatever the case of the name.
    for (const char* name : { "reed", "REED", "Tenor sax" })
    {
        std::unique_ptr<VSTHostProcessor> built;
        EXPECT_EQ (factory.Create (name, {}, &built), "") << name;
        EXPECT_NE (built, nullptr) << name;
    }

    // The media player is the backing track under a second name.
    std::unique_ptr<VSTHostProcessor> player;
    EXPECT_EQ (factory.Create ("Media Player", {}, &player), "");
    // ASSERT rather than EXPECT, because the next line dereferences the pointer. A failed ASSERT
    // leaves the whole test, so within the loops below it also skips the remaining names and
    // everything after them.
    ASSERT_NE (dynamic_cast<BackingTrackProcessor*> (player.get()), nullptr);
    EXPECT_EQ (player->GetDisplayName(), "Backing Track");

    // Both names of the pre-amp build the one node.
    for (const char* name : { "Tube Amp", "Tube Amp (HQ)" })
    {
        std::unique_ptr<VSTHostProcessor> amp;
        EXPECT_EQ (factory.Create (name, {}, &amp), "");
        ASSERT_NE (dynamic_cast<TubeAmpProcessor*> (amp.get()), nullptr) << name;
        // The "(HQ)" name isn't kept in the display name, so the two nodes look alike to the user.
        EXPECT_EQ (amp->GetDisplayName(), "Tube Amp");
    }

    // The low-latency guitar tracker, by any case of its name.
    std::unique_ptr<VSTHostProcessor> flash;
    EXPECT_EQ (factory.Create ("tavrel 3.1", {}, &flash), "");
    ASSERT_NE (dynamic_cast<Tavrel31Processor*> (flash.get()), nullptr);
    // The display name has its own fixed spelling, whatever case the node was asked for in.
    EXPECT_EQ (flash->GetDisplayName(), "Tavrel 3.1");

    // The bass tracker by its older name too.
    std::unique_ptr<VSTHostProcessor> bass;
    EXPECT_EQ (factory.Create ("bolmar 2", {}, &bass), "");
    ASSERT_NE (dynamic_cast<Bolmar3Processor*> (bass.get()), nullptr);
    EXPECT_EQ (bass->GetDisplayName(), "Bolmar 3");

    // The hexaphonic tracker by both names answers that its strings are strings; the wind tracker by its name.
    for (const char* name : { "Tavrel 3 HEX", "tavrel hex" })
    {
        std::unique_ptr<VSTHostProcessor> hex;
        EXPECT_EQ (factory.Create (name, {}, &hex), "");
        ASSERT_NE (dynamic_cast<HexGuitarProcessor*> (hex.get()), nullptr) << name;
        EXPECT_TRUE (hex->IsHexTracker());
    }
    std::unique_ptr<VSTHostProcessor> cello;
    EXPECT_EQ (factory.Create ("ruskel", {}, &cello), "");
    // The class and the shown name differ here: "ruskel" builds Pennow1Processor, which calls
    // itself "Ruskel 3".
    ASSERT_NE (dynamic_cast<Pennow1Processor*> (cello.get()), nullptr);
    EXPECT_EQ (cello->GetDisplayName(), "Ruskel 3");
    std::unique_ptr<VSTHostProcessor> wind;
    EXPECT_EQ (factory.Create ("Flosk 3", {}, &wind), "");
    ASSERT_NE (dynamic_cast<Flosk3Processor*> (wind.get()), nullptr);
    EXPECT_FALSE (wind->IsHexTracker());
    // The fast hexaphonic tracker reads a hexaphonic input.
    std::unique_ptr<VSTHostProcessor> hexFlash;
    EXPECT_EQ (factory.Create ("tavrel 3 hex flash", {}, &hexFlash), "");
    ASSERT_NE (dynamic_cast<HexGuitar31Processor*> (hexFlash.get()), nullptr);
    EXPECT_EQ (hexFlash->GetDisplayName(), "Tavrel 3 HEX FLASH");
    EXPECT_TRUE (hexFlash->IsHexTracker());

    std::unique_ptr<VSTHostProcessor> settings;
    EXPECT_EQ (factory.Create ("Patch Settings", {}, &settings), "");
    // EXPECT is enough, since nothing below uses this pointer.
    EXPECT_NE (dynamic_cast<PatchSettingsProcessor*> (settings.get()), nullptr);
    std::unique_ptr<VSTHostProcessor> chain;
    EXPECT_EQ (factory.Create ("Chain", {}, &chain), "");
    ASSERT_NE (dynamic_cast<ChainProcessor*> (chain.get()), nullptr);
    EXPECT_EQ (chain->GetCapabilities().role, 1);
    // "Chain" is an exact row: the lower-case name falls through to the hosted plug-in step and
    // fails like an unknown one.
    EXPECT_EQ (factory.Create ("chain"), "Could not load plugin: chain");

    juce::String error;
    // An empty name gives neither a module nor an error, unlike an unknown name passed to
    // CreateVST, which comes back with a message. A caller has to test the pointer as well as the
    // text.
    EXPECT_EQ (CreateModuleByName (factory.api, {}, LoadData {}, factory.engine, 1, error), nullptr);
    EXPECT_TRUE (error.isEmpty());
    // The name check has to agree with what the factory builds, older names and case rules
    // included: "bolmar 2" passes in lower case and built a node above, while "quillet" is refused
    // here and by Create below.
    EXPECT_TRUE (IsModuleKindName ("bolmar 2"));
    EXPECT_TRUE (IsModuleKindName ("Quillet"));
    EXPECT_FALSE (IsModuleKindName ("quillet"));
    std::unique_ptr<VSTHostProcessor> sender;
    EXPECT_EQ (factory.Create ("Quillet", {}, &sender), "");
    ASSERT_NE (dynamic_cast<NetworkProcessor*> (sender.get()), nullptr);
    EXPECT_EQ (sender->GetDisplayName(), "Quillet");
    EXPECT_EQ (factory.Create ("quillet"), "Could not load plugin: quillet");
}

TEST (ModuleFactory, BuiltInIdentifiers)
{
    Factory factory;
    // Identifiers of the "Built-in" format that build nothing. Seed 0 counts as no cabinet, so
    // "1_0" is refused although "1_7" builds one, and so is "1" without a seed.
    const std::pair<const char*, juce::String> cases[] = {
        { "1_0", Unavailable ("1_0") },
        { "0_7", Unavailable ("0_7") },      { "1", Unavailable ("1") },
        { "12a_3", Unavailable ("12a_3") },  { "soundstage", Unavailable ("soundstage") },
    };
    for (const auto& [identifier, expected] : cases)
        EXPECT_EQ (factory.Create (identifier, "Built-in"), expected) << identifier;

    // Kind 1 with a seed is a numbered cabinet; "Cabinet" the built-in one, also named alone as a saved patch does.
    for (const auto& [identifier, format, seed] : { std::tuple<const char*, const char*, int64_t> { "1_7", "Built-in", 7 },
                                                    std::tuple<const char*, const char*, int64_t> { "Cabinet", "Built-in", 7208130393260858084 },
                                                    std::tuple<const char*, const char*, int64_t> { "Cabinet", "", 7208130393260858084 } })
    {
        std::unique_ptr<VSTHostProcessor> cabinet;
        EXPECT_TRUE (factory.Create (identifier, format, &cabinet).isEmpty());
        auto* built = dynamic_cast<CabinetProcessor*> (cabinet.get());
        ASSERT_NE (built, nullptr) << identifier;
        // Shows that the number after the underscore reaches the cabinet, "1_7" giving seed 7, and
        // that "Cabinet" gives the same seed with and without the format.
        EXPECT_EQ (built->GetCabinet().GetSeed(), seed);
        EXPECT_EQ (built->GetDisplayName(), "Cabinet");
    }

    // Kind 100 with a seed is the reverb.
    std::unique_ptr<VSTHostProcessor> reverb;
    EXPECT_TRUE (factory.Create ("100_1", "Built-in", &reverb).isEmpty());
    ASSERT_NE (reverb, nullptr);
    EXPECT_EQ (reverb->GetDisplayName(), "Reverb");
}

TEST (ModuleFactory, FilesPrefixesAndLibraries)
{
    Factory factory;
    // A script file builds the Lua module, which names a missing script as its error.
    std::unique_ptr<VSTHostProcessor> script;
    EXPECT_EQ (factory.Create ("/Scripts/Echo.LUA", {}, &script), "");
    ASSERT_NE (script, nullptr);
    // The node is named by the file name alone, with the folder dropped and the case of the
    // extension kept.
    EXPECT_EQ (script->GetDisplayName(), "Echo.LUA");
    // The Sampler is built by name, for a bank, for a "Sampler:" reference and for a CAF file.
    for (const char* identifier : { "Sampler", "/Banks/Piano.sfz", "Sampler:/Banks/Piano.sfz", "/Samples/Kick.CAF" })
    {
        std::unique_ptr<VSTHostProcessor> sampler;
        EXPECT_EQ (factory.Create (identifier, {}, &sampler), "") << identifier;
        ASSERT_NE (sampler, nullptr) << identifier;
        EXPECT_EQ (sampler->GetDisplayName(), "Sampler") << identifier;
    }
    // Refusals next to near matches that are accepted: this path lacks the leading slash of
    // "/Samples/Kick.CAF", and "nam:" differs from "Nam:" only in case.
    EXPECT_EQ (factory.Create ("Samples/Kick.caf"), "Could not load plugin: Samples/Kick.caf");
    EXPECT_EQ (factory.Create ("nam:/x.nam"), "Could not load plugin: nam:/x.nam");
    // No error, yet no processor either; the helper checks the latter because out is left null.
    EXPECT_EQ (factory.Create ("Nam:/missing.nam"), "");
    // The same path built a Sampler above without a format. Naming a format the file doesn't
    // belong to keeps it from being recognised by its extension.
    EXPECT_EQ (factory.Create ("/Banks/Piano.sfz", "NHX"), "Could not load plugin: /Banks/Piano.sfz");
    EXPECT_EQ (factory.Create ("", "Nimbrel"), "");

    // Outside developer mode a named source file is not compiled.
    const auto source = juce::File (juce::String (ResolveDataFolder ("Developer"))).getChildFile ("Foo.cpp");
    source.replaceWithText ("int main() { return 0; }");
    EXPECT_EQ (factory.Create ("Foo.cpp"), "User C++ modules compile only in developer mode: Foo.cpp");
    // No file starting with "temp" may lie beside the source after the refusal. The search doesn't
    // enter subfolders, but it would also count such a file left there earlier.
    EXPECT_EQ (source.getParentDirectory().findChildFiles (juce::File::findFiles, false, "temp*").size(), 0);

    juce::PluginDescription none;
    std::shared_ptr<VSTHostProcessor> processor;
    none.name = "Shown";
    none.pluginFormatName = "Nimbrel";
    // The same empty identifier and "Nimbrel" format gave Create no error at all.
    // CreateSharedProcessor does report the failure, and by the description's name, as there is no
    // identifier to show.
    EXPECT_EQ (CreateSharedProcessor (factory.api, factory.engine, none, processor, LoadData {}, 3),
               "Plugin Shown could not be loaded");
}

TEST (ModuleFactory, SkinsNameAnInstalledPlugin)
{
    Factory factory;
    const auto skin = juce::File (juce::String (ResolveDataFolder ("Skins"))).getChildFile ("Amp.txt");
    // The skin refers to its plugin as "abc", and the message shows it in capitals. A skin that
    // can't be found gets a different error, so the user can tell a missing file from a missing
    // plugin.
    skin.replaceWithText ("Amp : \"abc\"");
    EXPECT_EQ (factory.Create ("Skins/Amp.txt", "Skin"),
               "This patch could not be loaded, since ABC has not been installed.");
    EXPECT_EQ (factory.Create ("Skins/Missing.txt", "Skin"), "Error loading skin file");
}

#if defined(NIMBREL_LIBRARY)
// Built only when NIMBREL_LIBRARY gives the path of a library to load. The library is copied into
// the "Plugins" folder because the factory is then asked for it by bare file name.
TEST (ModuleFactory, ExternalLibrariesFromThePluginsFolder)
{
    Factory factory;
    const auto library = juce::File (juce::String (ResolveDataFolder ("Plugins"))).getChildFile ("libtest.so");
    ASSERT_TRUE (juce::File (NIMBREL_LIBRARY).copyFileTo (library));
    std::unique_ptr<VSTHostProcessor> processor;
    EXPECT_EQ (factory.Create ("libtest.so", "Nimbrel", &processor), "");
    ASSERT_NE (processor, nullptr);
    // The bare file name has become the full path in GetName, while the display name stays
    // readable.
    EXPECT_EQ (processor->GetName(), library.getFullPathName().toStdString());
    EXPECT_EQ (processor->GetDisplayName(), "Nimbrel Test");
}
#endif

// In developer mode the factory compiles a named source from "Developer" and names the node by it, so that a saved
// patch builds it again.
TEST (ModuleFactory, CompilesAUserModuleInDeveloperMode)
{
    // Answers "enabled" for the one key that unlocks compiling and an empty string for any other.
    // Factory holds a plain FakeModuleAPI by value and can't carry this override, so the test
    // repeats the steps of Create itself.
    struct DeveloperAPI final : FakeModuleAPI
    {
        std::string GetSetting (const std::string& key) override { return key == "developer mode" ? "enabled" : ""; }
    } api;
    SkelmorEngine engine;
    juce::PluginDescription description;
    // Unlike Foo.cpp above, this source isn't written by the test and has to be in the "Developer"
    // folder already.
    description.fileOrIdentifier = "Transpose.cpp";
    juce::String error;
    auto processor = CreateVST (api, engine, description, LoadData {}, 7, error);
    ASSERT_NE (processor, nullptr) << error;
    // The name stays the bare file name, not a full path as for a library.
    EXPECT_EQ (processor->GetName(), "Transpose.cpp");
    auto* host = dynamic_cast<ModuleHostProcessor*> (processor.get());
    ASSERT_NE (host, nullptr);
    SkelmorFrame frame;
    frame.count = 1;
    InitVoice (frame.voices[0], 1, 40, false, 0, 40.0f, 50.0f, 0.5f);
    // Proves that the compiled code runs: the voice goes in with key 40 and comes out an octave
    // higher, 40 + 12 = 52. The result is read from the frame that ProcessNotes returns, not from
    // the one passed in.
    EXPECT_EQ (host->ProcessNotes (&frame)->voices[0].key, 52);
    processor->Shutdown();
}
