/*
 * Builds a small archive on disk for each test and checks how ZipFileTree looks up names, lists
 * entries, opens child folders and refuses writes. The expectations rest on the fixture's entry
 * order and its awkward names: a repeated file name, a hidden file, an upper-case extension and a
 * path with "..". A new entry can therefore change the results of several tests.
 */
#include "state/ZipFileTree.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
    class ZipFileTreeTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::ZipFile::Builder builder;
            // A bare main.lua matches the first two entries, and the earlier one must win, so
            // their order matters.
            const std::vector<std::pair<const char*, const char*>> entries = {
                { "bundle/main.lua", "first" },
                { "other/main.lua", "second" },
                { "bundle/.hidden.lua", "hidden" },
                { "bundle/sub/x.LUA", "x" },
                { "../evil.lua", "evil" },
                { "readme.txt", "readme" },
            };
            // The builder takes ownership of each stream, and the stream keeps its own copy of the
            // text.
            for (const auto& [name, text] : entries)
                builder.addEntry (new juce::MemoryInputStream (text, std::strlen (text), true), 9, name, juce::Time());

            // The stream closes when SetUp returns, so the archive is complete on disk before a
            // test body opens it.
            juce::FileOutputStream stream (zipFile);
            ASSERT_TRUE (stream.openedOk());
            ASSERT_TRUE (builder.writeToStream (stream, nullptr));
        }

        static std::string Read (const FileTree& tree, const std::string& name, std::string* error = nullptr)
        {
            ByteBuffer out;
            const std::string text = tree.ReadFile (name, out);
            if (error != nullptr)
                *error = text;
            return std::string (out.View());
        }

        TempFolder folder;
        // Initialised from folder, so it has to stay declared after it.
        juce::File zipFile { folder.GetChild ("bundle.zip") };
    };
}

TEST_F (ZipFileTreeTest, ReadsTheFirstEntryOfThatName)
{
    ZipFileTree tree (zipFile, {});
    std::string error;
    EXPECT_EQ (Read (tree, "main.lua", &error), "first");
    EXPECT_EQ (error, "");
    EXPECT_EQ (Read (tree, "readme.txt"), "readme");
    // A name may be the tail of an entry's path, and case is ignored, so this finds
    // bundle/sub/x.LUA.
    EXPECT_EQ (Read (tree, "SUB/X.lua"), "x");

    Read (tree, "missing.lua", &error);
    EXPECT_EQ (error, "Zip file read error");

    // Entries whose names leave the archive are never read.
    Read (tree, "evil.lua", &error);
    EXPECT_EQ (error, "Zip file read error");
}

TEST_F (ZipFileTreeTest, ListsVisibleEntriesBelowThePrefix)
{
    ZipFileTree tree (zipFile, {});
    std::vector<std::string> all;
    EXPECT_EQ (tree.ListFiles (all, false, ".lua"), 3);
    EXPECT_EQ (all, (std::vector<std::string> { "bundle/main.lua", "other/main.lua", "bundle/sub/x.LUA" }));

    std::unique_ptr<FileTree> bundle (tree.GetChild ("bundle"));
    ASSERT_NE (bundle, nullptr);
    EXPECT_EQ (bundle->GetPath(), "bundle/");
    // The answer is about the child folder having entries, not about the name passed in.
    EXPECT_TRUE (bundle->Exists ("anything"));
    std::vector<std::string> inside;
    bundle->ListFiles (inside, true, ".lua");
    EXPECT_EQ (inside, (std::vector<std::string> { "main.lua", "sub/x.LUA" }));

    std::unique_ptr<FileTree> missing (tree.GetChild ("nothing"));
    EXPECT_FALSE (missing->Exists ("main.lua"));
    EXPECT_EQ (tree.GetChild ("../x"), nullptr);
}

TEST_F (ZipFileTreeTest, IsReadOnly)
{
    ZipFileTree tree (zipFile, {});
    EXPECT_FALSE (tree.WriteFile ("new.lua", "x", 1));
    ByteBuffer buffer;
    AppendRawText (buffer, "x");
    EXPECT_FALSE (tree.WriteBuffer ("new.lua", buffer));
    EXPECT_EQ (tree.GetOrCreateChild ("bundle", true), nullptr);
    EXPECT_FALSE (tree.IsValid());
    EXPECT_FALSE (tree.IsFolder ("bundle"));
    EXPECT_EQ (tree.ReadTextTree ("readme.txt"), nullptr);
    EXPECT_EQ (tree.GetData(), nullptr);
    EXPECT_FALSE (tree.Serialize (buffer));
    // Still the one byte appended above, so the refused Serialize added nothing.
    EXPECT_EQ (buffer.size, 1);
}

TEST_F (ZipFileTreeTest, AMissingOrDamagedZipReadsNothing)
{
    const juce::File damaged = folder.GetChild ("damaged.zip");
    // Begins with the signature of a zip entry but has no central directory, so no entry can be
    // found.
    ASSERT_TRUE (damaged.replaceWithText ("PK\x03\x04 not really a zip"));
    for (const auto& file : { damaged, folder.GetChild ("missing.zip") })
    {
        ZipFileTree tree (file, {});
        std::string error;
        Read (tree, "main.lua", &error);
        EXPECT_EQ (error, "Zip file read error");
        std::vector<std::string> out;
        EXPECT_EQ (tree.ListFiles (out, true, ""), 0);
    }
}
