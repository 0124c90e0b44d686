/*
 * Exercises FileFileTree on real files in a temporary folder: listing, reading, writing, child
 * trees and cached data. The fixture makes the files through juce, beside the tree, so what the
 * tree answers is compared with what is really on disk. Reads go through ReadFile, which reports a
 * failure as text and unpacks compressed contents. The last test opens the tree of the data folder
 * instead, since relative paths are measured from there.
 */
#include "common/DataFolder.h"
#include "state/FileFileTree.h"
#include "state/FileLoading.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
    class FileFileTreeTest : public ::testing::Test
    {
    protected:
        // ASSERT_TRUE leaves only this helper when it fails; the calling test goes on with the
        // failure recorded.
        void Make (const char* relativePath, const char* text = "x")
        {
            const juce::File file = folder.GetChild (relativePath);
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithText (text));
        }

        // The vector starts out empty, so the returned count must equal its size.
        std::vector<std::string> List (bool recursive, const std::string& filter)
        {
            std::vector<std::string> out;
            const int32_t count = tree.ListFiles (out, recursive, filter);
            EXPECT_EQ (count, static_cast<int32_t> (out.size()));
            return out;
        }

        TempFolder folder;
        // Members are initialised in order of declaration, so the folder has to stay above the
        // tree that is built from it.
        FileFileTree tree { folder.GetFolder(), "", false };
    };

    // Returns whatever the buffer holds even after a failure, so callers that expect an error can
    // also check that no bytes came with it.
    std::string Read (const FileTree& tree, const std::string& name, std::string* error = nullptr)
    {
        ByteBuffer out;
        const std::string text = tree.ReadFile (name, out);
        if (error != nullptr)
            *error = text;
        return std::string (out.View());
    }
}

TEST_F (FileFileTreeTest, ListFilesTakesWildcardsFoldersFirst)
{
    Make ("a.lua");
    Make ("b.LUA");
    Make ("sub/b.lua");
    Make (".hidden.lua");
    Make (".git/x.lua");
    Make ("notes.txt");
    ASSERT_TRUE (folder.GetChild ("z.lua").createDirectory());

    // Without a wildcard the filter is matched against the whole name and is not taken as an
    // extension.
    EXPECT_TRUE (List (true, ".lua").empty());
    // The folder z.lua comes before the files, case is ignored in matching, and names that start
    // with a dot are left out. The folder sub does not match the filter, yet the search still goes
    // into it.
    EXPECT_EQ (List (true, "*.lua"), (std::vector<std::string> { "z.lua", "a.lua", "b.LUA", "sub/b.lua" }));
    EXPECT_EQ (List (false, "*.lua"), (std::vector<std::string> { "z.lua", "a.lua", "b.LUA" }));
    // A semicolon separates patterns. The result is in order of name, not of pattern: a.lua comes
    // first although it matches the second one.
    EXPECT_EQ (List (false, "*.txt;a.*"), (std::vector<std::string> { "a.lua", "notes.txt" }));
    EXPECT_EQ (List (false, "*"), (std::vector<std::string> { "sub", "z.lua", "a.lua", "b.LUA", "notes.txt" }));

    // Results are appended and the count covers the whole vector: one entry from before plus
    // notes.txt makes 2.
    std::vector<std::string> out { "kept" };
    EXPECT_EQ (tree.ListFiles (out, false, "*.txt"), 2);
}

TEST_F (FileFileTreeTest, WriteFileReplacesOrRemoves)
{
    ASSERT_TRUE (tree.WriteFile ("take.wav", "abc", 3));
    EXPECT_EQ (Read (tree, "take.wav"), "abc");
    ASSERT_TRUE (tree.WriteFile ("take.wav", "defg", 4));
    EXPECT_EQ (Read (tree, "take.wav"), "defg");

    ByteBuffer buffer;
    AppendRawText (buffer, "from a buffer");
    ASSERT_TRUE (tree.WriteBuffer ("buffer.txt", buffer));
    EXPECT_EQ (Read (tree, "buffer.txt"), "from a buffer");

    // Null data of size 0 removes the file, and removing one that does not exist succeeds as well.
    EXPECT_TRUE (tree.WriteFile ("take.wav", nullptr, 0));
    EXPECT_FALSE (folder.GetChild ("take.wav").exists());
    EXPECT_TRUE (tree.WriteFile ("never.wav", nullptr, 0));
    EXPECT_FALSE (folder.GetChild ("never.wav").exists());

    // A folder of that name is neither replaced by a file nor removed.
    ASSERT_TRUE (folder.GetChild ("dir").createDirectory());
    EXPECT_FALSE (tree.WriteFile ("dir", "x", 1));
    EXPECT_FALSE (tree.WriteFile ("dir", nullptr, 0));
    EXPECT_TRUE (folder.GetChild ("dir").isDirectory());

    // Only the written files remain: no temporary files are left behind.
    EXPECT_EQ (folder.GetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

TEST_F (FileFileTreeTest, NamesStayInsideTheFolder)
{
    Make ("inside/secret.txt", "inside");
    FileFileTree inner (folder.GetFolder(), "inside", false);
    // The first name would lead back to a file that does exist inside, and is refused all the same
    // because it climbs out on the way. The empty name is refused too.
    for (const char* name : { "../inside/secret.txt", "/etc/passwd", "~/.profile", "a/../../x", "" })
    {
        std::string error;
        EXPECT_EQ (Read (inner, name, &error), "") << name;
        EXPECT_NE (error, "") << name;
        EXPECT_FALSE (inner.WriteFile (name, "x", 1)) << name;
        EXPECT_FALSE (inner.Exists (name)) << name;
        EXPECT_EQ (inner.GetChild (name), nullptr) << name;
        EXPECT_EQ (inner.GetOrCreateChild (name, true), nullptr) << name;
    }
    EXPECT_EQ (Read (inner, "secret.txt"), "inside");
}

TEST_F (FileFileTreeTest, ChildrenAndQueries)
{
    Make ("sub/file.txt");
    // A missing child is still answered with a tree, which is not valid and creates nothing on
    // disk; null is kept for names that are refused.
    std::unique_ptr<FileTree> missing (tree.GetChild ("missing"));
    ASSERT_NE (missing, nullptr);
    EXPECT_FALSE (missing->IsValid());
    EXPECT_FALSE (folder.GetChild ("missing").exists());

    std::unique_ptr<FileTree> created (tree.GetOrCreateChild ("new/deeper", true));
    EXPECT_TRUE (created->IsValid());
    EXPECT_EQ (created->GetPath(), folder.GetChild ("new/deeper").getFullPathName().toStdString());

    EXPECT_TRUE (tree.Exists ("sub/file.txt"));
    EXPECT_TRUE (tree.IsFolder ("sub"));
    EXPECT_FALSE (tree.IsFolder ("sub/file.txt"));
    // The empty name does not stand for the root, although the root is a folder.
    EXPECT_FALSE (tree.IsFolder (""));
    EXPECT_FALSE (tree.Exists ("nothing"));
}

TEST_F (FileFileTreeTest, ReadFileUnpacksAndReportsMissingFiles)
{
    const std::string text = "settings : { gain : 3 }";
    std::vector<char> packed (ZSTD_compressBound (text.size()));
    // The buffer starts at the worst-case size and is cut to the size that ZSTD_compress returns.
    packed.resize (ZSTD_compress (packed.data(), packed.size(), text.data(), text.size(), 3));
    ASSERT_TRUE (tree.WriteFile ("settings.bin", packed.data(), static_cast<int32_t> (packed.size())));
    // The extension gives no hint of zstd, so the unpacking here depends on the contents.
    EXPECT_EQ (Read (tree, "settings.bin"), text);

    std::unique_ptr<TextTreeNode> root (tree.ReadTextTree ("settings.bin"));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (ReadIntSetting (root.get(), "gain", 0), 3);

    std::string error;
    Read (tree, "missing.txt", &error);
    EXPECT_EQ (error, "File does not exist: " + folder.GetChild ("missing.txt").getFullPathName().toStdString());
    EXPECT_EQ (tree.ReadTextTree ("missing.txt"), nullptr);
}

TEST_F (FileFileTreeTest, GetDataLoadsOnceAndKeepsIt)
{
    // Here the root of the tree is a file rather than a folder, and that file does not exist yet.
    FileFileTree file (folder.GetFolder(), "data.bin", false);
    EXPECT_EQ (file.GetData(), nullptr);

    // Neither a missing nor an empty file is remembered as the answer, so a later call can still
    // load the contents.
    Make ("data.bin", "");
    EXPECT_EQ (file.GetData(), nullptr);

    const std::string contents (64, 'd');
    Make ("data.bin", contents.c_str());
    const ByteBuffer* data = file.GetData();
    ASSERT_NE (data, nullptr);
    EXPECT_EQ (data->View(), contents);
    // The buffer has room for 128 bytes, 64 more than the contents take.
    EXPECT_EQ (data->capacity, 128);

    // Once loaded, the same buffer is handed out again and a change on disk goes unnoticed.
    Make ("data.bin", "changed");
    EXPECT_EQ (file.GetData(), data);
    EXPECT_EQ (file.GetData()->View(), contents);
}

TEST (FileFileTreeInDataFolder, RelativePathIsFromTheDataFolder)
{
    std::unique_ptr<FileFileTree> dataFolder (OpenDataFolderTree());
    ASSERT_NE (dataFolder, nullptr);
    EXPECT_EQ (dataFolder->GetPath(), ResolveDataFolder (""));
    EXPECT_EQ (dataFolder->GetRelativePath(), ".");

    std::unique_ptr<FileTree> patches (dataFolder->GetOrCreateChild ("Patches/Mine", true));
    EXPECT_EQ (patches->GetRelativePath(), "Patches/Mine");
    EXPECT_TRUE (patches->IsValid());
}
