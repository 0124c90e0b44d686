/*
 * Checks how bookmark paths are built per product and plug-in wrapper, and how a resource folder
 * saved there is found again, searched and forgotten. The fixture tests follow one path:
 * SaveResourceLocation writes a bookmark under a resource name, and CreateResourceLocation reads
 * it back by the same folder and name. An empty string is the answer for a refused name, an unset
 * folder or one that is gone. The last test pins the file patterns that FindFiles falls back on.
 */
#include "state/BookmarkStore.h"
#include "common/DataFolder.h"
#include "state/ResourceFolderPattern.h"
#include "state/ResourceLocation.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
    // A new fixture is built for each test, but bookmarkFolder names the same place on disk each
    // time, so a saved bookmark can outlast the test that wrote it.
    class ResourceLocationTest : public ::testing::Test
    {
    protected:
        std::string bookmarkFolder = MakeBookmarkPath ("Tavrel 3", "VST3", "");
        std::string patchesFolder = ResolveDataFolder ("Patches");
        TempFolder chosen;
    };
}

TEST (BookmarkStore, HostWrapperNames)
{
    // Indices outside the known wrappers, such as 9 and -1, give an empty name.
    const std::pair<int, const char*> cases[] = {
        { 0, "Undefined" }, { 2, "VST3" }, { 3, "AU" }, { 6, "Standalone" }, { 8, "LV2" }, { 9, "" }, { -1, "" },
    };
    for (const auto& [index, name] : cases)
        EXPECT_EQ (HostWrapperName (index), name) << index;
}

TEST (BookmarkStore, BookmarkPathsCreateOnlyTheirFolder)
{
    const juce::File store = DataFolderFile ("").getChildFile ("Bookmarks/Tavrel 3/Standalone");
    EXPECT_EQ (juce::File (MakeBookmarkPath ("Tavrel 3", "Standalone", "")), store);
    EXPECT_TRUE (store.isDirectory());

    // The bookmark file's own path stays free, so a later save can write the file there.
    EXPECT_EQ (juce::File (MakeBookmarkPath ("Tavrel 3", "Standalone", "reverbs")), store.getChildFile ("reverbs"));
    EXPECT_FALSE (store.getChildFile ("reverbs").exists());

    // A separator or ".." in the name would lead out of the wrapper's folder, so the result is an
    // empty path. The product name is held to the same rule below.
    for (const char* name : { "../x", "a/b", ".." })
        EXPECT_EQ (MakeBookmarkPath ("Tavrel 3", "Standalone", name), "") << name;
    EXPECT_EQ (MakeBookmarkPath ("../Tavrel", "VST3", ""), "");
}

TEST_F (ResourceLocationTest, PatchesFallBackToTheDefaultFolder)
{
    // Only "patches" makes use of the third argument; "reverbs" gets the same default folder and
    // still comes back empty.
    EXPECT_EQ (CreateResourceLocation (bookmarkFolder, "patches", patchesFolder)->GetPath(), patchesFolder);
    EXPECT_EQ (CreateResourceLocation (bookmarkFolder, "reverbs", patchesFolder)->GetPath(), "");
}

TEST_F (ResourceLocationTest, SavedFoldersComeBackUntilTheyGoStale)
{
    const juce::File reverbs = chosen.GetChild ("My Reverbs");
    ASSERT_TRUE (reverbs.createDirectory());
    ASSERT_TRUE (SaveResourceLocation (bookmarkFolder, "reverbs", reverbs));

    auto location = CreateResourceLocation (bookmarkFolder, "reverbs", patchesFolder);
    EXPECT_EQ (location->GetPath(), reverbs.getFullPathName().toStdString());

    // Another wrapper keeps bookmarks of its own.
    const std::string standalone = MakeBookmarkPath ("Tavrel 3", "Standalone", "");
    EXPECT_EQ (CreateResourceLocation (standalone, "reverbs", patchesFolder)->GetPath(), "");

    // Nothing calls Forget here, so the empty path comes from the bookmarked folder being gone.
    ASSERT_TRUE (reverbs.deleteRecursively());
    EXPECT_EQ (CreateResourceLocation (bookmarkFolder, "reverbs", patchesFolder)->GetPath(), "");
}

TEST_F (ResourceLocationTest, SavingRefusesMissingFoldersAndOddNames)
{
    EXPECT_FALSE (SaveResourceLocation (bookmarkFolder, "cabinets", chosen.GetChild ("missing")));
    // "" and "." would name the bookmark folder itself, while the other two would land beside it
    // or below it.
    for (const char* name : { "../escape", "a/b", "", "." })
        EXPECT_FALSE (SaveResourceLocation (bookmarkFolder, name, chosen.GetFolder())) << name;
    // This is the file that "../escape" would resolve to from bookmarkFolder.
    EXPECT_FALSE (juce::File (bookmarkFolder).getSiblingFile ("escape").exists());
    EXPECT_EQ (CreateResourceLocation (bookmarkFolder, "../escape", patchesFolder)->GetPath(), "");
}

TEST_F (ResourceLocationTest, FindFilesUsesTheFolderPattern)
{
    // The upper-case name checks that matching ignores case, and "sub/plate.wav" is why each
    // file's parent folder is created first.
    for (const char* name : { "hall.wav", "ROOM.WAV", "notes.txt", "sub/plate.wav" })
    {
        const juce::File file = chosen.GetChild (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText ("x"));
    }
    ASSERT_TRUE (SaveResourceLocation (bookmarkFolder, "reverbs", chosen.GetFolder()));
    auto location = CreateResourceLocation (bookmarkFolder, "reverbs", patchesFolder);

    // Paths are made relative and sorted so that neither the temporary folder's place nor the
    // order of the directory walk matters. Capitals sort first, hence "ROOM.WAV" before
    // "hall.wav".
    const auto find = [&location] (const std::string& pattern, bool recursive)
    {
        std::vector<std::string> out;
        location->FindFiles (out, pattern, recursive);
        for (auto& path : out)
            path = juce::File (path).getRelativePathFrom (juce::File (location->GetPath())).toStdString();
        std::sort (out.begin(), out.end());
        return out;
    };
    // An empty pattern means the resource's own one, "*.wav" for "reverbs", which leaves out
    // notes.txt. A given pattern replaces it.
    EXPECT_EQ (find ("", false), (std::vector<std::string> { "ROOM.WAV", "hall.wav" }));
    EXPECT_EQ (find ("", true), (std::vector<std::string> { "ROOM.WAV", "hall.wav", "sub/plate.wav" }));
    EXPECT_EQ (find ("*.txt", true), (std::vector<std::string> { "notes.txt" }));

    std::vector<std::string> none;
    // A resource without a folder finds nothing and leaves the list empty.
    CreateResourceLocation (bookmarkFolder, "cabinets", patchesFolder)->FindFiles (none, "", true);
    EXPECT_TRUE (none.empty());
}

TEST_F (ResourceLocationTest, ForgetRemovesTheBookmarkOnly)
{
    ASSERT_TRUE (SaveResourceLocation (bookmarkFolder, "tunings", chosen.GetFolder()));
    auto location = CreateResourceLocation (bookmarkFolder, "tunings", patchesFolder);
    location->Forget();
    // The existing object keeps its path after Forget; only locations created later see that the
    // bookmark is gone.
    EXPECT_EQ (location->GetPath(), chosen.GetFolder().getFullPathName().toStdString());
    EXPECT_FALSE (juce::File (bookmarkFolder).getChildFile ("tunings").exists());
    EXPECT_EQ (CreateResourceLocation (bookmarkFolder, "tunings", patchesFolder)->GetPath(), "");
}

TEST (ResourceFolderPattern, Table)
{
    // Names match by exact case, so "Reverbs" has no pattern. Several wildcards are joined with
    // semicolons.
    const std::pair<const char*, const char*> cases[] = {
        { "reverbs", "*.wav" }, { "tunings", "*.scl;*.kbm" }, { "backingtracks", "*.mp3;*.wav" },
        { "neuralinstruments", "*.wxcvae" }, { "patches", "*.patch" }, { "Reverbs", "" }, { "", "" },
    };
    for (const auto& [name, pattern] : cases)
        EXPECT_EQ (ResourceFolderPattern (name), pattern) << name;
}
