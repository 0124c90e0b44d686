/*
 * Feeds patch texts to ParsePatch and compares the modules it finds, or the exact error with its
 * line number, with written-out expectations. The texts are put together by PatchWith, whose fixed
 * opening lines make the line numbers in the errors countable by hand. Further tests cover how the
 * patch text is picked from an archive, how patch and module names are formed, and how resources
 * are copied between archives and from a folder on disk. The copying test makes links and a pipe,
 * so it needs a file system that has them.
 */
#include "state/ParsedPatch.h"
#include "state/PatchText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace
{
    ByteBuffer Text (const std::string& text)
    {
        ByteBuffer buffer;
        AppendBytes (buffer, text.data(), (int32_t) text.size());
        return buffer;
    }

    const char* settings = "   host 34 : Patch Settings\n   {\n      Rows : 4\n   }\n";

    // The tail is the patch's closing brace; a test passes another one to leave the brace out or
    // to put text after it.
    std::string PatchWith (const std::string& entries, const std::string& tail = "}")
    {
        return "\"My Patch\" : Patch\n{\n" + std::string (settings) + entries + tail;
    }

    struct Parsed
    {
        bool ok = false;
        juce::String error;
        ParsedPatch patch;
    };

    void Parse (Parsed& result, const std::string& text, const juce::String& path = {})
    {
        // Being static, the buffer keeps the last text alive after the call returns. The next call
        // replaces that text, so when two results are compared side by side only the later one's
        // text is still there.
        static ByteBuffer buffer;
        buffer = Text (text);
        result.ok = ParsePatch (result.patch, &buffer, path, result.error);
    }
}

// Covers what the reader derives for each module beyond its name: the slot it ends in, which can
// differ from the host number, whether it heads a chain, its index in that chain, and the stretch
// of text it came from. An index of -1 means the module has no place in the layout.
TEST (PatchParse, ReadsNamesSlotsSpansAndPlacement)
{
    const std::string entries = "   host 1 : Tavrel 3\n   {\n   }\n"
                                "   host 5 : Chain\n   {\n      a : 1\n   }\n"
                                "   host 12 : Foo (AU)\n   {\n   }\n"
                                "   host 13 : \"Foo (AU)\"\n   {\n   }\n"
                                "   host 32 : None\n   {\n   }\n"
                                "   host 41 : Keyboard\n   {\n   }\n"
                                "   host 45 : Gain\n   {\n   }\n"
                                "   host 46 : Gain\n   {\n   }\n";
    const auto text = PatchWith (entries);
    Parsed parsed;
    Parse (parsed, text);
    ASSERT_TRUE (parsed.ok) << parsed.error;
    EXPECT_EQ (parsed.patch.name, "My Patch");

    // The chain index restarts at a head: Tavrel 3 stands before the first chain at 0, the Chain
    // entry at 5 is 0 again, and the two Foo modules follow at 1 and 2. Keyboard is written as
    // host 41 but ends in slot 33, so it neither starts a chain nor takes an index, and Gain at 45
    // is the first module of the second chain.
    struct Expected { int slot; const char* name; bool head; int index; };
    const Expected expected[] = {
        { 34, "Patch Settings", false, -1 }, { 1, "Tavrel 3", false, 0 }, { 5, "Chain", true, 0 },
        { 12, "Foo (AU)", false, 1 },       { 13, "Foo (AU)", false, 2 }, { 32, "None", false, -1 },
        // A fixed name wins over its host number, and slots 32 to 39 stay out of the layout.
        { 33, "Keyboard", false, -1 },
        // The first slot from 40 on starts a chain at index 1.
        { 45, "Gain", true, 1 },           { 46, "Gain", false, 2 },
    };
    ASSERT_EQ (parsed.patch.modules.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& entry = parsed.patch.modules[i];
        EXPECT_EQ (entry.slot, expected[i].slot) << i;
        EXPECT_EQ (entry.name, expected[i].name) << i;
        EXPECT_EQ (entry.chainHead, expected[i].head) << i;
        EXPECT_EQ (entry.chainIndex, expected[i].index) << i;
        // The end is exclusive: the difference of the two offsets is the length, and the last
        // character taken is the entry's closing brace. The start lies on "host", after the blanks
        // that indent the line.
        const auto span = text.substr ((size_t) entry.start, (size_t) (entry.end - entry.start));
        EXPECT_EQ (span.rfind ("host ", 0), 0u) << span;
        EXPECT_EQ (span.back(), '}') << span;
    }
    EXPECT_NE (parsed.patch.modules[2].block->FindChild ("a"), nullptr);
}

// Each refusal names its reason and the line to blame (the entry's first line, the line of the key, or where the text
// stops reading), after the file when a path is given.
TEST (PatchParse, RefusesEveryInvalidFormWithItsReasonAndLine)
{
    const std::string entry = "A module's entry begins with \"host\" and a number from 1 to 99: line 7";
    const std::string header = "A patch begins with its name, \":\", \"Patch\" and \"{\": line 1";
    const struct
    {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] {
        { "two keyboards", PatchWith ("   host 3 : Keyboard\n   {\n   }\n   host 40 : Keyboard\n   {\n   }\n"),
          "Slot 33 holds one module, and line 7 gave it one already: line 10" },
        { "host 0", PatchWith ("   host 0 : Gain\n   {\n   }\n"), entry },
        { "host 100", PatchWith ("   host 100 : Gain\n   {\n   }\n"), entry },
        { "not host", PatchWith ("   slot 3 : Gain\n   {\n   }\n"), entry },
        { "no colon", PatchWith ("   host 3 Gain\n   {\n   }\n"), entry },
        { "name starting with a delimiter", PatchWith ("   host 3 : (x)\n   {\n   }\n"),
          "host 3 is followed by \":\" and the module's name: line 7" },
        { "unclosed suffix", PatchWith ("   host 3 : Foo (AU\n   {\n   }\n"), "The \"(\" after Foo is not closed: line 7" },
        { "wrong module in slot 32", PatchWith ("   host 32 : Gain\n   {\n   }\n"), "Slot 32 holds only MIDI Control or None: line 7" },
        { "wrong module in slot 34", "\"P\" : Patch\n{\n   host 34 : Gain\n   {\n   }\n}", "Slot 34 holds only Patch Settings: line 3" },
        { "no patch settings", "\"P\" : Patch\n{\n   host 3 : Gain\n   {\n   }\n}",
          "Every patch holds a Patch Settings module, as host 34: line 6" },
        { "rows above 10", "\"P\" : Patch\n{\n   host 34 : Patch Settings\n   {\n      Rows : 11\n   }\n}",
          "Rows is a number from 0 to 10: line 5" },
        { "cable host 100", PatchWith ("   host 3 : Gain\n   {\n      k : Cable\n      {\n         host : 100\n         parameter : 1\n      }\n   }\n"),
          "The cable k of host 3 names a host and a parameter from 0 to 99: line 9" },
        { "cable host not a number", PatchWith ("   host 3 : Gain\n   {\n      n : 1\n      k : Cable\n      {\n         host : x\n         parameter : 1\n      }\n   }\n"),
          "The cable k of host 3 names a host and a parameter from 0 to 99: line 10" },
        { "block error", PatchWith ("   host 3 : Gain\n   {\n      a : \n   }\n"), "The block of host 3 (Gain) does not read: line 10" },
        { "a block where a value stands", PatchWith ("   host 3 : Gain\n   {\n      a : f(1) {\n   }\n   }\n"),
          "The block of host 3 (Gain) does not read: line 9" },
        { "a block's brace missing", PatchWith ("   host 3 : Gain\n   {\n      a : 1+\n   host 4 : Gain\n   {\n   }\n"),
          "The patch ends before its closing \"}\": line 13" },
        { "trailing text", PatchWith ("", "} x"), "Only blanks may follow the patch's closing \"}\": line 7" },
        { "no closing brace", PatchWith ("   host 3 : Gain\n   {\n   }\n", ""), "The patch ends before its closing \"}\": line 9" },
        { "bad header", "\"P\" : Patches\n{\n}", header },
        { "empty name", "\"\" : Patch\n{\n}", header },
    };
    // The whole message is compared, prefix included, so a change to the wording or to the line
    // count shows up here.
    for (const auto& c : cases)
    {
        Parsed parsed;
        Parse (parsed, c.text);
        EXPECT_FALSE (parsed.ok) << c.what;
        EXPECT_EQ (parsed.error.toStdString(), "Invalid patch contents: " + c.reason) << c.what;
    }

    Parsed accepted;
    // The upper and lower bounds that are still accepted: host 99 as a module, host 99 and
    // parameter 0 in a cable, and blanks of several kinds after the closing brace.
    Parse (accepted, PatchWith ("   host 99 : Gain\n   {\n      k : Cable\n      {\n         host : 99\n         parameter : 0\n      }\n   }\n", "}\n \t\r\n"));
    EXPECT_TRUE (accepted.ok) << accepted.error;

    // The longest text read: padding after the closing brace still counts.
    for (const auto& [extra, ok] : { std::pair { 0, true }, std::pair { 1, false } })
    {
        std::string text = PatchWith ("");
        // Pads the text with newlines to exactly 16777216 bytes, which is accepted, and then to
        // one byte more, which is refused. The padding alone would be allowed after the brace, so
        // the size is what decides.
        text += std::string ((size_t) MaxPatchTextBytes - text.size() + (size_t) extra, '\n');
        Parsed capped;
        Parse (capped, text);
        EXPECT_EQ (capped.ok, ok) << extra;
        EXPECT_EQ (capped.error, ok ? "" : "Invalid patch contents: A patch text holds at most 16777216 bytes") << extra;
    }

    // A byte-order mark before the name is passed over, and the lines are counted as before.
    Parsed marked;
    Parse (marked, "\xEF\xBB\xBF" + PatchWith ("   host 3 : Gain\n   {\n      a : 1 # one\n   }\n"));
    ASSERT_TRUE (marked.ok) << marked.error;
    EXPECT_EQ (marked.patch.name, "My Patch");
    // A "#" starts no comment inside a block: the value keeps it and what follows, as "1 # one".
    EXPECT_EQ (marked.patch.modules.back().block->FindChild ("a")->children[0]->name, "1 # one");
    Parsed markedWrong;
    Parse (markedWrong, "\xEF\xBB\xBF" + PatchWith ("   host 0 : Gain\n   {\n   }\n"));
    EXPECT_EQ (markedWrong.error.toStdString(), "Invalid patch contents: " + entry);

    Parsed named;
    // The error names the file without its folder, and the path is used for the message although
    // the text comes from the buffer.
    Parse (named, "x", "/home/u/Patches/Song.patch");
    EXPECT_EQ (named.error.toStdString(), "Invalid patch contents in Song.patch: " + header);
}

// A chain holds its head and six more modules: a "Chain" entry is no module of its own, a Mixer is, and so is the
// first module of a slot from 40 on, which heads a chain at index 1; before the first chain seven modules stand.
TEST (PatchParse, ChainsHoldAtMostSevenModules)
{
    const auto chain = [] (const std::string& head, int members)
    {
        std::string entries = head.empty() ? std::string() : "   host 5 : " + head + "\n   {\n   }\n";
        for (int i = 0; i < members; ++i)
            entries += "   host " + std::to_string (6 + i) + " : Gain\n   {\n   }\n";
        return PatchWith (entries);
    };
    const auto highSlots = [] (int members)
    {
        std::string entries = "   host 5 : Chain\n   {\n   }\n";
        for (int i = 0; i < members; ++i)
            entries += "   host " + std::to_string (40 + i) + " : Gain\n   {\n   }\n";
        return PatchWith (entries);
    };
    const struct
    {
        const char* what;
        std::string accepted, refused;
        std::string reason;
    } cases[] {
        { "a Chain entry and six modules", chain ("Chain", 6), chain ("Chain", 7), "Chain 1 holds at most 6 modules: line 28" },
        { "a Mixer and six modules", chain ("Mixer", 6), chain ("Mixer", 7), "Chain 1 holds at most 7 modules: line 28" },
        { "seven before the first chain", chain ("", 7), chain ("", 8), "At most 7 modules stand before the first chain: line 28" },
        { "a chain from slot 40 on", highSlots (6), highSlots (7), "Chain 2 holds at most 6 modules: line 28" },
    };
    for (const auto& c : cases)
    {
        Parsed accepted, refused;
        Parse (accepted, c.accepted);
        Parse (refused, c.refused);
        EXPECT_TRUE (accepted.ok) << c.what << ": " << accepted.error;
        // The last accepted module has index 6 in all four cases, though the number of modules
        // differs: a Chain entry or the unwritten head of a chain from slot 40 on takes index 0,
        // while a Mixer or the first module before a chain takes it as a module.
        EXPECT_EQ (accepted.patch.modules.back().chainIndex, 6) << c.what;
        EXPECT_FALSE (refused.ok) << c.what;
        EXPECT_EQ (refused.error.toStdString(), "Invalid patch contents: " + c.reason) << c.what;
    }
}

// The rest of a program line is one value, spaces and parentheses included. Read like other
// values, "Bass (soft) 2" could come apart at its parentheses, so the test asks for a single child
// that holds the full text.
TEST (PatchParse, ProgramLinesOfTheSynthesizersAreRaw)
{
    Parsed parsed;
    Parse (parsed, PatchWith ("   host 7 : JX10 AM Synth\n   {\n      program : Bass (soft) 2\n   }\n"));
    ASSERT_TRUE (parsed.ok) << parsed.error;
    const auto* program = parsed.patch.modules.back().block->FindChild ("program");
    ASSERT_NE (program, nullptr);
    ASSERT_EQ (program->childCount, 1);
    EXPECT_EQ (program->children[0]->name, "Bass (soft) 2");
}

TEST (PatchParse, FindsTheTextInAnArchive)
{
    const auto text = PatchWith ("");
    ParsedPatch patch;
    juce::String error;
    // With neither a buffer nor an archive in the patch there is nothing to read, and that is an
    // error, not an empty patch.
    EXPECT_FALSE (ParsePatch (patch, nullptr, {}, error));
    EXPECT_EQ (error, "Could not read the patch archive.");

    const auto archiveWith = [&text] (std::initializer_list<const char*> names)
    {
        auto archive = std::make_shared<ArchiveFileTree>();
        for (const char* name : names)
            archive->WriteFile (name, text.data(), (int32_t) text.size());
        return archive;
    };

    ParsedPatch single;
    // A single patch text is taken whatever its name is, so a patch file that was renamed still
    // loads.
    single.archive = archiveWith ({ "Other.patch" });
    EXPECT_TRUE (ParsePatch (single, nullptr, "/x/Song.patch", error)) << error;

    ParsedPatch named;
    // With several patch texts, the one named like the file being loaded is taken.
    named.archive = archiveWith ({ "Song.patch", "Other.patch" });
    EXPECT_TRUE (ParsePatch (named, nullptr, "/x/Song.patch", error)) << error;

    ParsedPatch ambiguous;
    // Two texts and no match cannot be decided. The error differs with the path: without one there
    // is no name to look for, with one the message gives the name that was not found.
    ambiguous.archive = archiveWith ({ "A.patch", "B.patch" });
    EXPECT_FALSE (ParsePatch (ambiguous, nullptr, {}, error));
    EXPECT_EQ (error, "Invalid patch contents: The archive holds not exactly one patch text");
    EXPECT_FALSE (ParsePatch (ambiguous, nullptr, "/x/Song.patch", error));
    EXPECT_EQ (error, "Invalid patch contents in Song.patch: The archive holds neither Song.patch nor one patch text alone");
}

TEST (PatchText, NamesAndModuleNames)
{
    // An ending that marks a patch is cut in either case of letters, and the folders go with it. A
    // path with a different ending comes back whole, folders included, and an empty one gets a
    // default name.
    const std::pair<const char*, const char*> names[] = {
        { "", "Default" },
        { "/Users/x/My Song.patch", "My Song" },
        { "~/My Song.PATCH", "My Song" },
        { "My Song", "My Song" },
        { "/old/Tune.opatch", "Tune" },
        { "/x/Song.txt", "/x/Song.txt" },
    };
    for (const auto& [path, expected] : names)
    {
        std::string name;
        EXPECT_TRUE (PatchNameFromPath (path, name)) << path;
        EXPECT_EQ (name, expected) << path;
    }
    // The name is written between quotes on one line, so a quote or a line break in it would end
    // the name early; such names are refused.
    for (const char* refused : { "a\"b", "a\nb", "a\rb" })
    {
        std::string name;
        EXPECT_FALSE (PatchNameFromPath (refused, name));
    }

    std::string out;
    EXPECT_TRUE (FormatPatchModuleName ("String Filter", out));
    EXPECT_EQ (out, "String Filter");
    // Quotes are added when the name holds a character that would end it or split off a suffix,
    // such as a parenthesis or a dot; a space needs none. This is the counterpart of the entry
    // "Foo (AU)" in quotes that the parser reads as one name.
    EXPECT_TRUE (FormatPatchModuleName ("Foo (AU)", out));
    EXPECT_EQ (out, "\"Foo (AU)\"");
    EXPECT_TRUE (FormatPatchModuleName ("Tavrel 3.1", out));
    EXPECT_EQ (out, "\"Tavrel 3.1\"");
    EXPECT_FALSE (FormatPatchModuleName ("", out));
    EXPECT_FALSE (FormatPatchModuleName ("a\"b", out));
}

TEST (PatchText, ResourcesAreCopiedWithoutOverwriting)
{
    ArchiveFileTree from;
    from.WriteFile ("a.wav", "old", 3);
    auto* sub = from.GetOrCreateChild ("sub", true);
    sub->WriteFile ("b.txt", "bee", 3);

    ArchiveFileTree to;
    // The target already has a.wav, so its own content must survive the copy, while the missing
    // folder sub is created with its file.
    to.WriteFile ("a.wav", "new", 3);
    CopyArchiveResources (from, to);
    ByteBuffer a, b;
    to.ReadFile ("a.wav", a);
    to.GetChild ("sub")->ReadFile ("b.txt", b);
    EXPECT_EQ (a.View(), "new");
    EXPECT_EQ (b.View(), "bee");

    // createTempFile only picks a name that is free; the directory is made on the next line.
    const auto folder = juce::File::createTempFile ("patchfolder");
    ASSERT_TRUE (folder.createDirectory());
    folder.getChildFile ("x.txt").replaceWithText ("ex");
    folder.getChildFile ("inner").createDirectory();
    folder.getChildFile ("inner/y.txt").replaceWithText ("why");
    ArchiveFileTree copy;
    copy.WriteFile ("x.txt", "kept", 4);
    EXPECT_TRUE (CopyFolderIntoTree (copy, folder));
    ByteBuffer x, y;
    copy.ReadFile ("x.txt", x);
    copy.GetChild ("inner")->ReadFile ("y.txt", y);
    EXPECT_EQ (x.View(), "kept");
    EXPECT_EQ (y.View(), "why");

    EXPECT_FALSE (CopyFolderIntoTree (copy, folder.getChildFile ("missing")));

    // Only what lies in the folder goes: a link to a file inside it is read, a link out of it, a link to a folder, a
    // link to nothing and a pipe are each refused once and never read, and the rest is copied.
    const auto outside = juce::File::createTempFile ("outside");
    ASSERT_TRUE (outside.replaceWithText ("secret"));
    folder.getChildFile ("x.txt").createSymbolicLink (folder.getChildFile ("inside.txt"), true);
    outside.createSymbolicLink (folder.getChildFile ("out.txt"), true);
    folder.getChildFile ("inner").createSymbolicLink (folder.getChildFile ("link"), true);
    // The file "gone" does not exist, so this link leads nowhere.
    folder.getChildFile ("gone").createSymbolicLink (folder.getChildFile ("nowhere.txt"), true);
    // Opening a pipe that has no writer blocks, so a copy that tried to read it would hang the
    // test instead of failing it.
    ASSERT_EQ (::mkfifo (folder.getChildFile ("pipe.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ArchiveFileTree linked;
    std::vector<std::string> refused;
    ASSERT_TRUE (CopyFolderIntoTree (linked, folder, &refused));
    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName().toStdString(); };
    const std::string leaves = ": a link in a patch's folder may only lead to a file inside that folder.";
    // The order in which a folder lists its files is not fixed, so the refusals are sorted before
    // they are compared.
    std::sort (refused.begin(), refused.end());
    EXPECT_EQ (refused, (std::vector<std::string> {
                            "Refused " + path ("link") + ": links to folders in a patch's folder are not followed.",
                            "Refused " + path ("nowhere.txt") + leaves,
                            "Refused " + path ("out.txt") + leaves,
                            "Refused " + path ("pipe.wav") + ": only regular files are read, and this is a pipe.",
                        }));
    ByteBuffer inside;
    EXPECT_EQ (linked.ReadFile ("inside.txt", inside), "");
    EXPECT_EQ (inside.View(), "ex");
    for (const char* left : { "out.txt", "link", "nowhere.txt", "pipe.wav" })
        EXPECT_FALSE (linked.Exists (left)) << left;
    EXPECT_TRUE (linked.GetChild ("inner") != nullptr && linked.GetChild ("inner")->Exists ("y.txt"));
    outside.deleteFile();
    folder.deleteRecursively();
}
