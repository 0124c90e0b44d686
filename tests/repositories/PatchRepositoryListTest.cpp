/*
 * Checks the rules for repository names and addresses, and how the list file that stores them is
 * read and saved. The tests put text into a temporary file, mostly through Read, and compare the
 * names that come back; the saving test goes the other way and then reads its own output. The
 * reader treats two kinds of trouble differently: an entry with a bad name or address is skipped
 * and the read succeeds, while a broken structure fails the read and yields nothing.
 */
#include "interface/PatchRepositoryList.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
    // Starts from an empty list, so whatever comes back was in the text. The read's own result is
    // dropped unless the caller passes somewhere to put it.
    std::vector<RepositoryInfo> Read (const juce::File& file, const juce::String& text, juce::Result* result = nullptr)
    {
        file.replaceWithText (text);
        std::vector<RepositoryInfo> list;
        const auto read = ReadRepositoryList (file, list);
        if (result != nullptr)
            *result = read;
        return list;
    }

    std::vector<std::string> Names (const std::vector<RepositoryInfo>& list)
    {
        std::vector<std::string> names;
        for (const auto& info : list)
            names.push_back (info.name);
        return names;
    }
}

TEST (PatchRepositoryList, NameRule)
{
    // fromUTF8 is needed for the last name, because a juce::String built from a plain char pointer
    // expects ASCII.
    for (const char* good : { "Rock", "My Patches 2", "a.b", "Ünïcode" })
        EXPECT_TRUE (IsValidRepositoryName (juce::String::fromUTF8 (good))) << good;
    // A name becomes a folder, so it may not begin or end with a dot or space, nor hold a
    // separator, a character Windows forbids in file names, or a control character. A dot inside
    // is fine: "a.b" passes above while "dot." fails here.
    for (const char* bad : { "", ".hidden", "dot.", " lead", "trail ", "a/b", "a\\b", "a:b", "a\"b", "a<b", "a>b",
                             "a|b", "a?b", "a*b", "a\tb", "a\nb", "..", "." })
        EXPECT_FALSE (IsValidRepositoryName (bad)) << bad;
}

TEST (PatchRepositoryList, AddressesBecomeOneManifestAndBase)
{
    // Three spellings of one address: a missing scheme becomes https, a closing slash is dropped,
    // and so is the manifest's own name in any case.
    for (const char* typed : { "  example.com/patches ", "https://example.com/patches/",
                               "example.com/patches/QUORVANE.TXT" })
    {
        juce::String text (typed);
        const auto manifest = ParseRepositoryAddress (text);
        // The text is changed in place, but only trimmed: the first one comes back as
        // "example.com/patches", without the https that the manifest gets.
        EXPECT_EQ (text, juce::String (typed).trim());
        EXPECT_EQ (BaseAddressOf (manifest), "https://example.com/patches") << typed;
        EXPECT_TRUE (manifest.toString (true).endsWithIgnoreCase ("/quorvane.txt")) << typed;
        EXPECT_EQ (manifest.getScheme(), "https");
    }

    juce::String local ("/srv/repo");
    EXPECT_EQ (ParseRepositoryAddress (local).getLocalFile().getFullPathName(), "/srv/repo/quorvane.txt");

    // Refused are blank text, a quote or line break, a scheme such as ftp, and an address without
    // a host. A port alone, as in the last one, does not make up for the host.
    for (const char* refused : { "", "   ", "exa\"mple.com", "a\nb", "ftp://example.com/x", "https://", "http://:80/x" })
    {
        juce::String text (refused);
        EXPECT_TRUE (ParseRepositoryAddress (text).isEmpty()) << refused;
    }
}

TEST (PatchRepositoryList, ReadsEntriesAndSkipsBadOnes)
{
    const TempFolder temp;
    const auto file = temp.GetChild ("repositories.txt");
    juce::Result result = juce::Result::ok();
    // Four entries fail on their name, Gopher on its scheme, NoHost on its missing host, and Block
    // because it holds a block instead of an address. Rock, Caps and Local are left.
    const auto list = Read (file,
                            "repositories : Repositories\n{\n"
                            "    \"Rock\" : \"https://example.com/rock\"\n"
                            "    \".Hidden\" : \"https://example.com/h\"\n"
                            "    \"Dot.\" : \"https://example.com/d\"\n"
                            "    \" Space\" : \"https://example.com/s\"\n"
                            "    \"a/b\" : \"https://example.com/ab\"\n"
                            "    \"Gopher\" : \"gopher://example.com/g\"\n"
                            "    \"NoHost\" : \"https://\"\n"
                            "    \"Caps\" : \"example.com/jazz/QUORVANE.TXT\"\n"
                            "    \"Local\" : \"/srv/local\"\n"
                            "    \"Block\" : {\n x : 1\n y : 2\n }\n"
                            "}\n",
                            &result);
    EXPECT_TRUE (result.wasOk());
    EXPECT_EQ (Names (list), (std::vector<std::string> { "Rock", "Caps", "Local" }));
    ASSERT_EQ (list.size(), 3u);
    EXPECT_EQ (list[1].address, "https://example.com/jazz");
    EXPECT_EQ (list[1].webAddress, list[1].address);
    // A local path is kept as a file URL, so the list holds one form of address for both kinds.
    EXPECT_EQ (list[2].address, "file:///srv/local");
    // The file stores just a name and an address for each entry, so the collection is unknown
    // after reading.
    EXPECT_TRUE (list[0].collection.empty());
}

TEST (PatchRepositoryList, DamagedFilesAddNothing)
{
    const TempFolder temp;
    const auto file = temp.GetChild ("repositories.txt");
    // In turn: a wrong type name, text after the closing brace, and a file cut off in the middle.
    // The first two contain a well-formed Rock entry that still must not be taken.
    for (const char* text : { "repositories : Repository\n{\n    \"Rock\" : \"https://example.com/rock\"\n}\n",
                              "repositories : Repositories\n{\n    \"Rock\" : \"https://example.com/rock\"\n}\nmore",
                              "repositories : Repositories\n{\n    \"Rock\" : \n" })
    {
        juce::Result result = juce::Result::ok();
        // An entry already in the list shows that a failed read neither adds to it nor clears it.
        std::vector<RepositoryInfo> list { RepositoryInfo { "Kept", {}, "x", {}, "x" } };
        file.replaceWithText (text);
        result = ReadRepositoryList (file, list);
        EXPECT_EQ (result.getErrorMessage(), "Could not read " + file.getFullPathName()) << text;
        EXPECT_EQ (Names (list), std::vector<std::string> { "Kept" });
    }

    // Begins as a failure, so the check for success can only pass if Read stored its result here.
    juce::Result empty = juce::Result::fail ("");
    EXPECT_TRUE (Read (file, "repositories : Repositories\n{\n}\n", &empty).empty());
    EXPECT_TRUE (empty.wasOk());

    // A file that does not exist means no repositories yet and is not an error.
    std::vector<RepositoryInfo> none;
    EXPECT_TRUE (ReadRepositoryList (temp.GetChild ("missing.txt"), none).wasOk());
    EXPECT_TRUE (none.empty());
}

TEST (PatchRepositoryList, SavingReplacesTheSameAddressAndAppends)
{
    const TempFolder temp;
    const auto file = temp.GetChild ("Preferences/repositories.txt");
    const std::vector<RepositoryInfo> existing { { "Rock", {}, "https://a.example/rock", {}, {} },
                                                 { "Jazz", {}, "https://a.example/jazz", {}, {} } };
    // Entries are matched by address, not by name. The old Rock entry goes and Rock 2 is appended,
    // which puts Jazz first. The "x" is not written to the file.
    ASSERT_TRUE (SaveRepositoryList (file, existing, { "Rock 2", "x", "https://a.example/rock", {}, {} }).wasOk());
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "repositories : Repositories\r\n{\r\n"
                                 "    \"Jazz\" : \"https://a.example/jazz\"\r\n"
                                 "    \"Rock 2\" : \"https://a.example/rock\"\r\n"
                                 "}\r\n");

    std::vector<RepositoryInfo> list;
    ASSERT_TRUE (ReadRepositoryList (file, list).wasOk());
    EXPECT_EQ (Names (list), (std::vector<std::string> { "Jazz", "Rock 2" }));
    // A single file in the folder means that saving left no temporary one beside it.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    // A folder where the file should be: the write fails and says so.
    const auto blocked = temp.GetChild ("blocked.txt");
    blocked.getChildFile ("inside").create();
    EXPECT_EQ (SaveRepositoryList (blocked, {}, existing[0]).getErrorMessage(), "Could not save " + blocked.getFullPathName());
}
