/*
 * Loads the built-in introduction patch and imports old-format patches into a complete interface,
 * then compares the rack layout, the patch record and the error text. Every interface is made with
 * a catalogue that knows a single test library, so a patch that names this library can load a
 * module and one that names anything else cannot. Import feeds XML text straight to the importer,
 * while the file tests go through ImportLegacyPatchFile, which also has to judge the file itself.
 */
#include "common/DataFolder.h"
#include "interface/IntroductionPatch.h"
#include "interface/LegacyPatchImport.h"
#include "interface/TavrelInterfacePatch.h"
#include "shell/player/SkelmorRackBuilder.h"
#include "state/XmlReading.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{
    // The external test library: the one module kind this build can always create.
    juce::String Library()
    {
        const auto library = juce::File (juce::String (ResolveDataFolder ("Plugins"))).getChildFile ("libtest.so");
        // Copied only when absent, so later calls return the same path without touching a library
        // that may already be loaded. The catalogue entry and the patches both use this path and
        // have to agree on it.
        if (! library.existsAsFile())
            juce::File (NIMBREL_LIBRARY).copyFileTo (library);
        return library.getFullPathName();
    }

    // The catalogue knows the test library as an audio effect.
    std::unique_ptr<TavrelInterface> MakeInterface (const juce::String& product = "Tavrel 3")
    {
        auto owner = std::make_unique<TavrelInterface> ("Tavrel", product, "3.0", juce::AudioProcessor::wrapperType_VST3,
                                                        0, "test", SkelmorRackBuilder {});
        juce::PluginDescription library;
        library.name = "Test Library";
        library.fileOrIdentifier = Library();
        library.pluginFormatName = "Nimbrel";
        // The importer looks names up in the catalogue, so the entry must be in place before a
        // patch is loaded.
        owner->GetEngine().knownPluginLists[2].addType (library);
        return owner;
    }

    // The host ids of a node's children; -1 marks a child that carries children of its own.
    std::vector<int> HostIds (const RackLayoutNode& node)
    {
        std::vector<int> ids;
        for (const auto& child : node.children)
            ids.push_back (child.children.empty() ? child.hostId : -1);
        return ids;
    }

    bool Import (TavrelInterface& owner, const juce::String& xml, juce::String& errors)
    {
        // Text that does not parse can leave root null, and the importer is expected to refuse
        // that too. The path passed along is only a name for the patch; no such file is opened.
        const auto root = ParseXmlText (xml);
        return ImportLegacyPatch (owner, "/patches/old.opatch", root.get(), errors);
    }

    juce::String Setting (const juce::String& name, const juce::String& value)
    {
        // The value is inserted as it is, so it must not contain quotes, ampersands or angle
        // brackets.
        return "<" + name + " value=\"" + value + "\"/>";
    }
}

TEST (IntroductionPatch, GeneralAndTorvexRacks)
{
    auto owner = MakeInterface();
    auto& rack = owner->GetPlayer();
    {
        // The edit section covers the whole load and ends with the block, before the record and
        // the layout are read.
        const RackEditSection edit (rack);
        LoadIntroductionPatch (*owner);
    }
    auto record = owner->GetPatchRecord();
    EXPECT_EQ (record.name, "INTRODUCTION");
    EXPECT_EQ (record.state, 1);
    EXPECT_TRUE (record.flag);
    ASSERT_EQ (rack.GetLayoutRoot().children.size(), 2u);
    EXPECT_EQ (rack.GetLayoutRoot().children[1].children.size(), 7u);

    // The product name alone selects the other rack. Its record differs as well: no name, state 3
    // and the flag off.
    auto torvex = MakeInterface ("Torvex");
    {
        const RackEditSection edit (torvex->GetPlayer());
        LoadIntroductionPatch (*torvex);
    }
    record = torvex->GetPatchRecord();
    EXPECT_EQ (record.name, "");
    EXPECT_EQ (record.state, 3);
    EXPECT_FALSE (record.flag);
    const auto& root = torvex->GetPlayer().GetLayoutRoot();
    ASSERT_EQ (root.children.size(), 6u);
    // The number of children under each of the six root entries; the first has none. The assertion
    // above keeps the loop from indexing past a shorter layout.
    const size_t sizes[] = { 0, 2, 4, 2, 6, 4 };
    for (size_t c = 0; c < 6; ++c)
        EXPECT_EQ (root.children[c].children.size(), sizes[c]) << c;
}

TEST (LegacyPatch, RefusesWhatIsNoLegacyPatch)
{
    auto owner = MakeInterface();
    // An empty patch element, a known setting under the wrong root and text that is no XML. All
    // three give the same message.
    for (const char* xml : { "<patch/>", "<other><amp-gain value=\"1\"/></other>", "not xml" })
    {
        juce::String errors;
        EXPECT_FALSE (Import (*owner, xml, errors)) << xml;
        EXPECT_EQ (errors, "Could not read the Tavrel 2 patch.");
    }
}

// A legacy patch is outside input: nothing it names is read, and no file makes the import wait or read without end.
TEST (LegacyPatch, HostileFilesAreRefusedUnread)
{
    const auto folder = juce::File (juce::String (ResolveDataFolder ("Hostile")));
    ASSERT_TRUE (folder.createDirectory());
    // The content is the catalogue name of the test library, so an importer that followed the
    // external entity would end up with a name it knows and not with an obvious failure.
    folder.getChildFile ("secret.txt").replaceWithText ("Test Library");
    const auto write = [&folder] (const char* name, const juce::String& text)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (text);
        return file;
    };
    const auto fifo = folder.getChildFile ("pipe.opatch");
    // Opening a pipe for reading blocks until someone writes to it, so the importer has to
    // recognise it before opening. mkfifo fails if the name already exists, which means the folder
    // must not hold a pipe from an earlier run.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto oversized = folder.getChildFile ("large.opatch");
    {
        // The inner block closes the stream, so the file is complete on disk before it is
        // imported.
        juce::FileOutputStream stream (oversized);
        stream.writeText ("<patch>", false, false, nullptr);
        // One byte more than 16 MiB of padding, inside an otherwise acceptable patch. The size is
        // therefore the only ground for refusing it.
        stream.writeRepeatedByte (' ', (size_t { 16 } << 20) + 1);
        stream.writeText ("<amp-gain value=\"1\"/></patch>", false, false, nullptr);
    }
    // Each entity holds ten of the one before: nine levels expand to ten thousand million characters.
    std::string laughs = "<!DOCTYPE patch [<!ENTITY a \"hahahahaha\">";
    // Each level refers ten times to the letter before it: b holds 100 characters, c 1000, and so
    // on up to j. The file itself is only a few hundred bytes long, so a limit on file size does
    // not catch it.
    for (char level = 'b'; level <= 'j'; ++level)
    {
        laughs += std::string ("<!ENTITY ") + level + " \"";
        for (int i = 0; i < 10; ++i)
            laughs += std::string ("&") + char (level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><patch><amp-gain value=\"&j;\"/></patch>";

    const std::pair<const char*, juce::File> cases[] = {
        { "external entity", write ("external.opatch", "<?xml version=\"1.0\"?><!DOCTYPE patch [<!ENTITY s SYSTEM "
                                                       "\"secret.txt\">]><patch><midimachine1 value=\"&s;\"/></patch>") },
        { "entity to /dev/zero", write ("zero.opatch", "<!DOCTYPE patch [<!ENTITY z SYSTEM \"/dev/zero\">]>"
                                                       "<patch><amp-gain value=\"&z;\"/></patch>") },
        { "entity expansion", write ("laughs.opatch", juce::String (laughs)) },
        { "pipe", fifo },
        { "device", juce::File ("/dev/zero") },
        { "larger than any patch", oversized },
    };
    auto owner = MakeInterface();
    // The same interface is used for all cases, so a refused file must also leave it able to take
    // the next one.
    for (const auto& [what, file] : cases)
    {
        juce::String errors;
        EXPECT_FALSE (ImportLegacyPatchFile (*owner, file, errors)) << what;
        EXPECT_EQ (errors, "Could not read the Tavrel 2 patch.") << what;
    }

    juce::String errors;
    // The counterpart to the refusals: a small plain file from the same folder, with the same
    // extension and the same setting, is accepted.
    EXPECT_TRUE (ImportLegacyPatchFile (*owner, write ("good.opatch", "<patch><amp-gain value=\"1\"/></patch>"), errors))
        << errors;
}

TEST (LegacyPatch, BuildsTheFixedRackWithItsMixerLevels)
{
    auto owner = MakeInterface();
    juce::String errors;
    // The root tag is matched without regard to case, and one child is enough even if its name is
    // unknown, whereas the childless patch element in the earlier test is refused.
    ASSERT_TRUE (Import (*owner, "<PATCH><unrelated value=\"1\"/></PATCH>", errors));
    // The text is filled on success too, so callers must go by the return value and not by whether
    // errors is empty.
    EXPECT_EQ (errors, "Imported Tavrel 2 patches may need adjustment before re-saving.");
    EXPECT_EQ (owner->GetPatchRecord().name, "/patches/old.opatch");

    const auto& root = owner->GetPlayer().GetLayoutRoot();
    ASSERT_EQ (root.children.size(), 5u);
    EXPECT_EQ (root.children[1].children.size(), 2u);
    EXPECT_EQ (root.children[2].children.size(), 1u);
    EXPECT_EQ (root.children[3].children.size(), 1u);
    EXPECT_EQ (root.children[4].children.size(), 2u);
    // Parameters 0 and 1 of slot 26 hold the mixer levels. Nothing in this patch sets them, so
    // 0.35 comes from the fixed rack.
    EXPECT_NEAR (owner->GetModuleAPI().GetParameterValue (26, 0, false), 0.35f, 1e-4f);
    EXPECT_NEAR (owner->GetModuleAPI().GetParameterValue (26, 1, false), 0.35f, 1e-4f);
}

TEST (LegacyPatch, MappedModulesTakeTheRunningSlotOnlyWhenTheyLoad)
{
    auto owner = MakeInterface();
    const auto library = Library();
    juce::String errors;
    // Six settings name the library and should load, one of them with a suffix after the path. The
    // first machine is unknown and should fail. The plain "instrument" key also has an unknown
    // name, but it must be passed over because the numbered key is present. State for a machine
    // that did not load must not cause a second error.
    ASSERT_TRUE (Import (*owner,
                         "<patch>" + Setting ("midimachine1", "Nothing Known") + Setting ("midimachine2", library)
                             + Setting ("midimachine2-state", "ab") + Setting ("midimachine3", library + " (AU)")
                             + Setting ("instrument-64", library) + Setting ("instrument", "Ignored Plain Key")
                             + Setting ("instrument-effect-64", library) + Setting ("amp-cabinet", library)
                             + Setting ("reverb", library) + Setting ("midimachine1-state", "x") + "</patch>",
                         errors));
    EXPECT_TRUE (errors.endsWith (". ")) << errors;
    // The first ". " is also the end of the text, so there is exactly one message. A second
    // failure would put an earlier ". " in front of it.
    EXPECT_EQ (errors.indexOf (". "), errors.length() - 2) << "only the unknown machine fails: " << errors;
    EXPECT_FALSE (errors.contains ("adjustment"));

    auto& rack = owner->GetPlayer();
    const auto id = [&rack] (int slot) { return (int) rack.GetSlotInfo (slot).hostId.load(); };
    // Six loaded settings fill six slots. The failed machine uses up no number, so 7 to 10 are
    // filled without a gap and 11 stays empty.
    for (const int slot : { 7, 8, 9, 10, 16, 31 })
        EXPECT_NE (rack.GetSlotProcessor (slot), nullptr) << slot;
    EXPECT_EQ (rack.GetSlotProcessor (11), nullptr);

    const auto& root = rack.GetLayoutRoot();
    EXPECT_EQ (HostIds (root.children[1]), (std::vector<int> { id (5), id (6), id (7), id (8), id (9), id (10) }));
    // The zeros are childless entries without a module; they have to keep their places between the
    // fixed slot and the loaded one.
    EXPECT_EQ (HostIds (root.children[2]), (std::vector<int> { id (12), 0, 0, 0, id (16) }));
    EXPECT_EQ (HostIds (root.children[4]), (std::vector<int> { id (26), id (27), 0, 0, 0, id (31) }));
}
