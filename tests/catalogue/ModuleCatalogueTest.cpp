/*
 * Builds the module catalogue from its built-in tables and from description files in the "Plugins"
 * folder, then checks what each category holds, how scanned entries are grouped and sorted, and
 * that the listed built-ins can be created. A test writes files or changes the product and
 * settings, calls Build, and reads the lists by category number. The lists live as long as the
 * fixture, so a second Build in one test works on what the first left. The last test covers the
 * name shown for a description.
 */
#include "common/DataFolder.h"
#include "common/PluginDisplayName.h"
#include "modules/catalogue/CreateVST.h"
#include "modules/catalogue/ModuleCatalogue.h"
#include "shell/engine/SkelmorEngine.h"
#include "state/LoadData.h"
#include "tests/patch/FakeModuleAPI.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <set>

#include <stdexcept>
#include <vector>

namespace
{
    // The product, the settings and the log the builder reads and writes.
    class CatalogueAPI : public FakeModuleAPI
    {
    public:
        // Hands out the member itself, so a test can change the product's name between two builds.
        ProductInfo* GetProductInfo() override { return &product; }
        std::string GetSetting (const std::string& key) override { return key == "networking" ? networking : ""; }
        void Log (const std::string& text, bool forced) override
        {
            // Throws before recording, so the text that triggers the exception is missing from the
            // log afterwards.
            if (text == throwOn)
                throw std::runtime_error ("disk on fire");
            // The suffix lets a plain comparison of the log check the forced flag too.
            log.push_back (text + (forced ? "" : " (not forced)"));
        }

        ProductInfo product { "Tavrel 3", "3.0", 0 };
        std::string networking;
        std::string throwOn = "-";
        std::vector<std::string> log;
    };

    class Catalogue : public testing::Test
    {
    protected:
        // Clearing before the test as well removes files that an interrupted run may have left;
        // any of them would appear as extra entries.
        void SetUp() override { Plugins().deleteRecursively(); }
        void TearDown() override { Plugins().deleteRecursively(); }

        static juce::File Plugins() { return juce::File (juce::String (ResolveDataFolder ("Plugins"))); }

        // A scanner description file below "Plugins".
        static void Describe (const juce::String& relativePath, const juce::String& name,
                              const juce::String& identifier, bool instrument,
                              const juce::String& manufacturer = "Acme")
        {
            juce::PluginDescription description;
            description.name = name;
            description.pluginFormatName = "VST3";
            description.fileOrIdentifier = identifier;
            description.manufacturerName = manufacturer;
            description.isInstrument = instrument;
            description.numOutputChannels = 2;
            const auto file = Plugins().getChildFile (relativePath);
            // The path may name a subfolder such as "Keys/VST3_Deep.txt", which has to exist
            // before the file can be written.
            file.getParentDirectory().createDirectory();
            // A fatal assertion leaves only this function; the calling test is marked as failed
            // but runs on.
            ASSERT_TRUE (file.replaceWithText (description.createXml()->toString()));
        }

        juce::Array<juce::PluginDescription> List (int category) const
        {
            // The category number is not the array's index; CatalogueListIndex translates it. The
            // entries come back as a copy, so a list held by a test does not change with a later
            // Build.
            return lists[CatalogueListIndex (category)].getTypes();
        }

        std::vector<std::string> Names (int category) const
        {
            std::vector<std::string> names;
            for (const auto& entry : List (category))
                names.push_back (entry.name.toStdString());
            return names;
        }

        const juce::PluginDescription* Find (int category, const juce::String& identifier)
        {
            // The copy is kept in the fixture because the returned pointer points into it. The
            // next call replaces the copy, so use one result before asking for another.
            found = List (category);
            for (const auto& entry : found)
                if (entry.fileOrIdentifier == identifier)
                    return &entry;
            return nullptr;
        }

        void Build() { BuildModuleCatalogue (api, lists); }

        CatalogueAPI api;
        CatalogueLists lists;
        juce::Array<juce::PluginDescription> found;
    };

    // The order is part of what is tested: whole vectors are compared, and entries are picked by
    // position, 7 for Gain and 17 for Vibrato. A module inserted in the middle shifts those
    // positions.
    const std::vector<std::string> noteModuleNames = {
        "Dynamics", "Legato", "Chromatic", "Sustainer", "Transposer", "Whammy", "Modulators", "Gain", "String Gain",
        "Looper", "String Filter", "Mute Open Strings", "Auto Bassist", "Auto Melody", "Pitch Filter", "Scale Filter",
        "Strike Filter", "Vibrato", "Retuning", "String Retuning", "Chord Shifter", "Sequencer", "Arpeggiator",
        "Shredder", "XY Pad", "MIDI Output", "MIDI Device", "Audio Device", "Recorder", "Backing Track", "Poly Tuner",
    };
    // Twelve names; the tests skip or count exactly that many to reach the scanned instruments
    // behind them.
    const std::vector<std::string> builtInInstrumentNames = {
        "Bow Section", "Brass", "Sax", "Reed", "Organ", "Veskotron",
        "Halvek Synth", "MDA E-Piano", "MDA Piano", "JX10 AM Synth", "DX10 FM Synth", "Test Synth",
    };
    // Eleven names, with scanned effects following from position 11. Some names, such as Recorder
    // and Halvek Synth, also stand in another category, so a name alone does not identify an
    // entry.
    const std::vector<std::string> effectNames = {
        "Halvek Amp", "Halvek Sustainer", "Halvek Synth", "Halvek Expressor", "Neural Amp", "Cabinet", "Reverb",
        "Delay", "Overdrive", "Recorder", "Backing Track",
    };
    const std::vector<std::string> wexbowNames = { "Chromatic", "Transposer", "Whammy", "Harmonics", "Modulators" };
    const std::vector<std::string> trackerNames = { "Tavrel 4", "Tavrel 3", "Tavrel 3 HEX", "Bolmar 3", "Ruskel 3" };

    // JUCE counts months from 0, so this is 1 February, 01:01 in local time. The stamp in
    // milliseconds therefore depends on the machine's time zone, and expected and actual values
    // must both be local.
    juce::int64 LocalStamp (int year) { return juce::Time (year, 1, 1, 1, 1, 0, 0, true).toMilliseconds(); }
}

TEST_F (Catalogue, EveryListHoldsItsTablesInOrder)
{
    Build();
    // With no description files there is nothing to put into category 0, which receives only
    // scanned MIDI effects.
    EXPECT_TRUE (List (0).isEmpty());
    EXPECT_EQ (Names (1), builtInInstrumentNames);
    EXPECT_EQ (Names (2), effectNames);
    EXPECT_EQ (Names (3), noteModuleNames);
    EXPECT_EQ (Names (4), wexbowNames);
    EXPECT_TRUE (List (5).isEmpty());
    EXPECT_EQ (Names (6), trackerNames);
    // One build logs a single line, and logs it forced, since the text has no suffix.
    EXPECT_EQ (api.log, std::vector<std::string> { "Reading plugins List" });

    // Plain note entries: nothing but names and the description.
    const auto dynamics = List (3)[0];
    EXPECT_EQ (dynamics.descriptiveName, "Compress or hold note pressure and swell guitar attacks");
    EXPECT_EQ (dynamics.fileOrIdentifier, "Dynamics");
    EXPECT_TRUE (dynamics.pluginFormatName.isEmpty() && dynamics.category.isEmpty() && dynamics.version.isEmpty());
    EXPECT_EQ (dynamics.numInputChannels + dynamics.numOutputChannels, 0);
    // An empty description stays empty; it is not filled in with the name, although Vibrato's
    // description happens to equal its name.
    EXPECT_EQ (List (3)[7].descriptiveName, "");            // Gain
    EXPECT_EQ (List (3)[17].descriptiveName, "Vibrato");    // the name itself

    // Instruments: 0 inputs, their own outputs and group, and the 2015 stamp of the described built-ins.
    const auto reed = List (1)[3];
    EXPECT_TRUE (reed.isInstrument);
    EXPECT_EQ (reed.numInputChannels, 0);
    EXPECT_EQ (reed.numOutputChannels, 1);
    EXPECT_EQ (reed.category, "QUORVANE/Orchestral");
    // The apostrophe is a typographic one of three UTF-8 bytes, hence the explicit conversion; a
    // plain juce::String literal is meant for ASCII.
    EXPECT_TRUE (reed.descriptiveName.endsWith (juce::String::fromUTF8 ("instrument\xe2\x80\x99s range.")));
    EXPECT_EQ (reed.lastFileModTime.toMilliseconds(), LocalStamp (2015));
    EXPECT_EQ (List (1)[4].category, "QUORVANE/Keys");
    EXPECT_EQ (List (1)[4].numOutputChannels, 2);

    // Synths: added entries, stereo, not instruments, 2024 stamp.
    const auto piano = List (1)[8];
    // This list mixes entries marked as instruments, like Reed, with synths that are not, so the
    // flag cannot be used to tell which list an entry belongs to.
    EXPECT_FALSE (piano.isInstrument);
    EXPECT_EQ (piano.manufacturerName, "MDA");
    EXPECT_EQ (piano.category, "QUORVANE/MDA Piano");
    EXPECT_EQ (piano.numInputChannels, 2);
    EXPECT_EQ (piano.lastFileModTime.toMilliseconds(), LocalStamp (2024));
    EXPECT_EQ (List (1)[6].manufacturerName, "QUORVANE");

    const auto reverb = List (2)[6];
    // The format name is not the same for all built-ins: the reverb carries its own, the amp
    // "Built-in".
    EXPECT_EQ (reverb.pluginFormatName, "Reverb");
    EXPECT_EQ (reverb.category, "QUORVANE/Reverb");
    EXPECT_EQ (reverb.lastFileModTime.toMilliseconds(), LocalStamp (2016));
    EXPECT_EQ (List (2)[7].descriptiveName, "Digital Delay");
    EXPECT_EQ (List (2)[0].pluginFormatName, "Built-in");

    EXPECT_EQ (List (4)[3].descriptiveName, "Direct harmonic access.");
    // The comparison is case-sensitive, and this list spells the manufacturer differently from the
    // trackers below.
    EXPECT_EQ (List (4)[3].manufacturerName, "Quorvane");

    const auto tracker = List (6)[2];
    EXPECT_EQ (tracker.pluginFormatName, "Built-in");
    EXPECT_EQ (tracker.manufacturerName, "QUORVANE");
    EXPECT_EQ (tracker.category, "Tavrel");
    EXPECT_TRUE (tracker.version.isEmpty());
    EXPECT_EQ (tracker.numOutputChannels, 0);
    EXPECT_EQ (List (6)[3].category, "Bolmar");
    EXPECT_EQ (List (6)[0].descriptiveName, "Polyphonic guitar pitch tracking");
}

TEST_F (Catalogue, ProductAndNetworkingChooseTheNoteModules)
{
    // The instrument count is the 12 built-ins plus the one scanned file, 13, or 12 where the
    // product leaves scanned instruments out. The last case shows that the product's name is
    // matched with its case: in lower case it gets the full note list. The networking setting adds
    // a module only for the exact word "enabled", and not for Wexbow.
    struct Case { const char* product; const char* networking; std::vector<std::string> notes; size_t instruments; };
    const std::vector<std::string> wexbowNotes = { "Chromatic", "Sustainer", "Transposer", "Whammy", "Modulators",
                                                   "Gain", "Poly Tuner" };
    auto withQuillet = noteModuleNames;
    withQuillet.push_back ("Quillet");
    const Case cases[] = {
        { "Tavrel 3", "", noteModuleNames, 13 },
        { "Tavrel 3", "enabled", withQuillet, 13 },
        { "Tavrel 3", "disabled", noteModuleNames, 13 },
        { "Wexbow", "enabled", wexbowNotes, 12 },
        { "wexbow", "", noteModuleNames, 13 },
    };

    Describe ("VST3_Keys.txt", "Keys", "/vst3/Keys.vst3", true);
    for (const auto& c : cases)
    {
        api.product.productName = c.product;
        api.networking = c.networking;
        // The same lists are rebuilt for each case, so the fixed counts also show that a build
        // replaces entries instead of adding to them.
        Build();
        EXPECT_EQ (Names (3), c.notes) << c.product << c.networking;
        EXPECT_EQ ((size_t) List (1).size(), c.instruments) << c.product;
        EXPECT_EQ (Names (2).size(), effectNames.size());
        EXPECT_EQ (Names (4), wexbowNames);
        EXPECT_EQ (Names (6), trackerNames);
    }
}

TEST_F (Catalogue, ScannedDescriptionsGetGroupsAndOrder)
{
    Describe ("VST3_Acme.txt", "b synth", "/vst3/b.vst3", true);
    Describe ("Keys/VST3_Deep.txt", "A Synth 10", "/vst3/a10.vst3", true);
    Describe ("VST3_Plain.txt", "a synth 9", "/vst3/a9.vst3", true, "");
    // This name matches a built-in tracker except for its case, and it appears in none of the
    // lists expected below. "Tavre", one letter short of the product's name, does appear.
    Describe ("VST3_Hex.txt", "tavrel 3 hex", "/vst3/hex.vst3", true);
    Describe ("VST3_Short.txt", "Tavre", "/vst3/short.vst3", false);
    // The identifier decides here: with "MidiEffect" in it the entry goes to category 0, although
    // it is marked as an instrument.
    Describe ("VST3_Midi.txt", "Arp", "/vst3/MidiEffect.vst3", true);
    // The same plug-in twice: the file read later (by path) wins.
    Describe ("VST3_Echo1.txt", "Echo", "/vst3/echo.vst3", false, "First");
    Describe ("VST3_Echo2.txt", "Echo", "/vst3/echo.vst3", false, "Second");
    // Has a readable description but the wrong file name prefix, so it must not be listed.
    Describe ("AudioUnit_Other.txt", "Other", "/au/other", false);
    Describe ("VST3_Lower.txt", "Lower", "/vst3/lower.vst3", false);
    const auto lower = Plugins().getChildFile ("VST3_Lower.txt");
    // The root element is accepted in lower case too, and "Lower" is expected among the effects.
    lower.replaceWithText (lower.loadFileAsString().replace ("<PLUGIN", "<plugin"));
    // An empty file, broken XML, another root element and a file without the prefix: each must be
    // passed over without an entry or a log line, and without stopping the files around it.
    Plugins().getChildFile ("VST3_Empty.txt").create();
    Plugins().getChildFile ("VST3_Junk.txt").replaceWithText ("not < xml");
    Plugins().getChildFile ("VST3_Other.txt").replaceWithText ("<SCREENING name=\"x\" file=\"/y\"/>");
    Plugins().getChildFile ("screening.txt").replaceWithText ("<PLUGIN name=\"Screen\" file=\"/z\"/>");
    // A linked folder is read; a link back to "Plugins" is not followed round and round.
    TempFolder linked ("quorvane-linked");
    Describe ("VST3_Acme.txt", "b synth", "/vst3/b.vst3", true);
    const auto far = Plugins().getChildFile ("VST3_Acme.txt").loadFileAsString().replace ("b synth", "Far");
    ASSERT_TRUE (linked.GetChild ("VST3_Far.txt").replaceWithText (far.replace ("/vst3/b.vst3", "/vst3/far.vst3")));
    ASSERT_TRUE (linked.GetFolder().createSymbolicLink (Plugins().getChildFile ("Linked"), true));
    // The link sits in "Keys", which exists because a description was written there earlier. If it
    // were followed without end, Build would not return.
    ASSERT_TRUE (Plugins().createSymbolicLink (Plugins().getChildFile ("Keys/Loop"), true));

    Build();
    const auto instruments = Names (1);
    // Skips the 12 built-ins. The rest is sorted without regard to case and with numbers compared
    // by value: 9 comes before 10, where plain text order would put "10" first.
    const std::vector<std::string> scanned (instruments.begin() + 12, instruments.end());
    EXPECT_EQ (scanned, (std::vector<std::string> { "a synth 9", "A Synth 10", "b synth", "Far" }));
    const auto effects = Names (2);
    // "Echo" appears once although two files describe it.
    EXPECT_EQ (std::vector<std::string> (effects.begin() + 11, effects.end()),
               (std::vector<std::string> { "Echo", "Lower", "Tavre" }));
    EXPECT_EQ (Names (0), std::vector<std::string> { "Arp" });

    struct Group { int category; const char* identifier; const char* group; const char* descriptive; };
    // A file directly in "Plugins" is grouped under its manufacturer in capitals, so "Acme" gives
    // "ACME/VST3_Acme.txt"; without a manufacturer the file name stands alone. A file in a
    // subfolder keeps its relative path instead, and for a linked folder that is the link's name,
    // not the target's. The description is the manufacturer in capitals in all cases.
    const Group groups[] = {
        { 1, "/vst3/b.vst3", "ACME/VST3_Acme.txt", "ACME" },
        { 1, "/vst3/a10.vst3", "Keys/VST3_Deep.txt", "ACME" },
        { 1, "/vst3/a9.vst3", "VST3_Plain.txt", "" },
        { 2, "/vst3/echo.vst3", "SECOND/VST3_Echo2.txt", "SECOND" },
        { 0, "/vst3/MidiEffect.vst3", "ACME/VST3_Midi.txt", "ACME" },
        { 1, "/vst3/far.vst3", "Linked/VST3_Far.txt", "ACME" },
    };
    for (const auto& g : groups)
    {
        const auto* entry = Find (g.category, g.identifier);
        ASSERT_NE (entry, nullptr) << g.identifier;
        EXPECT_EQ (entry->category, g.group);
        EXPECT_EQ (entry->descriptiveName, g.descriptive);
        EXPECT_EQ (entry->pluginFormatName, "VST3");
    }
    EXPECT_EQ (api.log, std::vector<std::string> { "Reading plugins List" });
}

TEST_F (Catalogue, RebuildsReplaceAllButTheMidiEffects)
{
    Describe ("VST3_Keys.txt", "Keys", "/vst3/Keys.vst3", true);
    Describe ("VST3_Amp.txt", "Amp", "/vst3/Amp.vst3", false);
    Describe ("VST3_Arp.txt", "Arp", "/vst3/MidiEffect.vst3", false);
    Build();
    // With the files gone, the second build can find none of the three plug-ins, so whatever is
    // still listed was carried over from the first.
    Plugins().deleteRecursively();
    Build();
    EXPECT_EQ (Names (1), builtInInstrumentNames);
    EXPECT_EQ (Names (2), effectNames);
    // A MIDI effect stays listed for the life of the engine.
    EXPECT_EQ (Names (0), std::vector<std::string> { "Arp" });

    // The Wexbow product drops scanned instruments but keeps MIDI effects, even ones marked as instruments.
    Describe ("VST3_Keys.txt", "Keys", "/vst3/Keys.vst3", true);
    Describe ("VST3_Arp2.txt", "Arp 2", "/vst3/MidiEffect2.vst3", true);
    api.product.productName = "Wexbow";
    Build();
    EXPECT_EQ (Names (1), builtInInstrumentNames);
    // "Arp" is left from the first build, its file long deleted, and the new effect is added
    // behind it.
    EXPECT_EQ (Names (0), (std::vector<std::string> { "Arp", "Arp 2" }));
}

TEST_F (Catalogue, AnExceptionWhileReadingKeepsTheBuiltIns)
{
    Describe ("VST3_Keys.txt", "Keys", "/vst3/Keys.vst3", true);
    // The first line the builder logs throws, which stops the reading before "Keys" is listed; the
    // built-in tables must be filled all the same.
    api.throwOn = "Reading plugins List";
    Build();
    // The exception does not leave Build: its text is logged after a general line, and both are
    // forced.
    EXPECT_EQ (api.log, (std::vector<std::string> { "Error while building list of plugins!", "disk on fire" }));
    EXPECT_EQ (Names (1), builtInInstrumentNames);
    EXPECT_EQ (Names (6), trackerNames);
}

// Every listed built-in name reaches a module kind: it builds, or the factory says the kind is not in this build.
TEST_F (Catalogue, EveryListedNameBuilds)
{
    // Enables the one note module that is listed only with networking, so that it is built as
    // well.
    api.networking = "enabled";
    Build();
    SkelmorEngine engine;
    FakeModuleAPI moduleApi;
    std::set<std::string> unavailable;
    // The categories that hold built-in entries; the other two are empty here, as no file was
    // described.
    for (const int category : { 1, 2, 3, 4, 6 })
        for (const auto& entry : List (category))
        {
            juce::String error;
            const auto processor = CreateVST (moduleApi, engine, entry, LoadData {}, 5, error);
            if (processor == nullptr)
            {
                // The only failure allowed is the one that calls the module unavailable; any other
                // error text fails the test.
                EXPECT_EQ (error, "The " + entry.fileOrIdentifier + " module isn't available in this version.")
                    << category << " " << entry.name;
                unavailable.insert (entry.name.toStdString());
            }
            else
                EXPECT_TRUE (error.isEmpty()) << entry.name;
        }
    // The kinds the browser offers that this build cannot make yet; whoever builds one takes it out of the set.
    EXPECT_EQ (unavailable, (std::set<std::string> {}));
}

TEST (PluginDisplayName, FormatsAndBuiltInIdentifiers)
{
    // A built-in shows its identifier in brackets when it differs from the name, even an empty
    // one, which gives "Looper ()". An SFZ entry shows its format there instead. A VST3 plug-in
    // shows its name alone although its identifier differs, and so do entries with no format or
    // with a format of their own, such as the reverb.
    struct Case { const char* name; const char* format; const char* identifier; const char* shown; };
    const Case cases[] = {
        { "Dynamics", "", "Dynamics", "Dynamics" },
        { "Looper", "Built-in", "12_3", "Looper (12_3)" },
        { "Looper", "Built-in", "", "Looper ()" },
        { "Looper", "Built-in", "Looper", "Looper" },
        { "Strings", "SFZ", "/x.sfz", "Strings (SFZ)" },
        { "Reverb", "Reverb", "Reverb", "Reverb" },
        { "Keys", "VST3", "12_3", "Keys" },
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription description;
        description.name = c.name;
        description.pluginFormatName = c.format;
        description.fileOrIdentifier = c.identifier;
        EXPECT_EQ (PluginDisplayName (description), c.shown) << c.name << " " << c.identifier;
    }
}
