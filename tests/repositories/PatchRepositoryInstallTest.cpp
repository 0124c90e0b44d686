/*
 * Installs patch repositories from a local folder into a temporary patches folder and checks what
 * is left on disk. Publish writes a zip and its manifest, Install passes that folder's path to
 * AddPatchRepository as the address, and the tests then compare the patches folder, the list file
 * and the error text. An update is played by publishing again into the same folder and installing
 * a second time, so each test depends on the order of its calls. The last test needs no
 * repository: it hands CollectPatchNames a folder through FakeLocation.
 */
#include "interface/PatchRepositoryInstall.h"

#include "tests/repositories/ZipFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
    // A local folder that a test publishes repositories from, and the patches folder and list they install into.
    class PatchRepositoryInstallTest : public ::testing::Test
    {
    protected:
        // ZipFixture::Write creates the folder, so the zip goes first and the manifest can then be
        // put beside it. Both files are replaced if they exist, which turns a second call with the
        // same folder into a new version at the same address.
        void Publish (const juce::String& name, const ZipFixture::Entries& rock, const juce::File& where)
        {
            ZipFixture::Write (where.getChildFile ("rock.zip"), ZipFixture::Build (rock));
            where.getChildFile ("quorvane.txt").replaceWithText ("\"" + name + "\" : Repository { Rock : \"rock.zip\" }");
        }

        // Every install in a test shares the same patches folder and list file, so each one meets
        // whatever the calls before it left behind.
        juce::Result Install (const juce::File& from, RepositoryInfo& info)
        {
            return AddPatchRepository (patches, from.getFullPathName().toStdString(), info, listFile);
        }

        juce::Result Install (const juce::File& from)
        {
            RepositoryInfo info;
            return Install (from, info);
        }

        // Paths are relative and sorted because findChildFiles promises no order. Hidden entries
        // are not filtered out, so a forgotten work folder would show up as an extra name.
        juce::StringArray PatchesFolderEntries() const
        {
            juce::StringArray names;
            for (const auto& file : patches.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
                names.add (file.getRelativePathFrom (patches));
            names.sort (false);
            return names;
        }

        // Reads the list back from disk instead of trusting the info an install filled in. The
        // read result is dropped, so a list that cannot be read shows up as missing names.
        std::vector<std::string> ListedNames() const
        {
            std::vector<RepositoryInfo> list;
            ReadRepositoryList (listFile, list);
            std::vector<std::string> names;
            for (const auto& info : list)
                names.push_back (info.name);
            return names;
        }

        // Members are initialised in the order they are declared: temp has to stand before the
        // paths taken from it, and patches before installed.
        TempFolder temp;
        juce::File source { temp.GetChild ("published") };
        juce::File patches { temp.GetChild ("Patches") };
        juce::File listFile { temp.GetChild ("Preferences/repositories.txt") };
        // Files land under the repository's name and then the collection's, so this holds the Rock
        // collection of a repository called Loud.
        juce::File installed { patches.getChildFile ("Loud/Rock") };
    };

    // Presents a plain folder as a ResourceLocation. It looks at the disk on each call and caches
    // nothing, which is why Forget has nothing to do.
    class FakeLocation : public ResourceLocation
    {
    public:
        explicit FakeLocation (juce::File where) : folder (std::move (where)) {}
        std::string GetPath() const override { return folder.getFullPathName().toStdString(); }
        // Appends full paths to out without clearing it. Only files are reported, never the
        // folders they are in.
        void FindFiles (std::vector<std::string>& out, const std::string& pattern, bool recursive) const override
        {
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, recursive, pattern))
                out.push_back (file.getFullPathName().toStdString());
        }
        void Forget() override {}

        juce::File folder;
    };
}

TEST_F (PatchRepositoryInstallTest, InstallsAndRecordsARepository)
{
    Publish ("Loud", { { "Lead.patch", "lead" }, { "sub/Solo.patch", "solo" } }, source);
    RepositoryInfo info;
    const auto result = Install (source, info);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (info.name, "Loud");
    EXPECT_EQ (info.collection, "Rock");
    EXPECT_EQ (installed.getChildFile ("Lead.patch").loadFileAsString(), "lead");
    juce::MemoryBlock fileList;
    ASSERT_TRUE (patches.getChildFile ("Loud/.quorvane-files").loadFileAsData (fileList));
    // The order inside the file list is not part of what is checked, so the lines are sorted
    // first. Their paths start at the repository's folder: Rock/Lead.patch, not
    // Loud/Rock/Lead.patch.
    juce::StringArray lines;
    lines.addLines (fileList.toString());
    lines.sort (false);
    EXPECT_EQ (lines, juce::StringArray ("Rock/Lead.patch", "Rock/sub/Solo.patch"));
    // Line feeds stand between the paths, not after the last one.
    EXPECT_FALSE (fileList.toString().endsWith ("\n"));
    EXPECT_EQ (ListedNames(), std::vector<std::string> { "Loud" });
    // Comparing the whole tree also proves that neither the downloaded zip nor a work folder stays
    // behind.
    EXPECT_EQ (PatchesFolderEntries(), juce::StringArray ("Loud", "Loud/.quorvane-files", "Loud/Rock", "Loud/Rock/Lead.patch",
                                                          "Loud/Rock/sub", "Loud/Rock/sub/Solo.patch"));
}

TEST_F (PatchRepositoryInstallTest, AnUpdateReplacesRepositoryFilesAndKeepsTheUsersOwn)
{
    Publish ("Loud", { { "Lead.patch", "lead" }, { "Old.patch", "old" } }, source);
    ASSERT_TRUE (Install (source).wasOk());
    // Neither Mine.patch nor My Folder came from the first install, so they count as the user's.
    // Lead.patch did, so an edit to it does not protect it: the update writes "lead 2" over
    // "edited".
    installed.getChildFile ("Mine.patch").replaceWithText ("mine");
    installed.getChildFile ("My Folder").createDirectory();
    installed.getChildFile ("Lead.patch").replaceWithText ("edited");

    Publish ("Loud", { { "Lead.patch", "lead 2" }, { "New.patch", "new" } }, source);
    const auto result = Install (source);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (installed.getChildFile ("Lead.patch").loadFileAsString(), "lead 2");
    EXPECT_EQ (installed.getChildFile ("New.patch").loadFileAsString(), "new");
    // Old.patch came with the first version and is absent from the second, so the update has to
    // remove it.
    EXPECT_FALSE (installed.getChildFile ("Old.patch").exists());
    EXPECT_EQ (installed.getChildFile ("Mine.patch").loadFileAsString(), "mine");
    EXPECT_TRUE (installed.getChildFile ("My Folder").isDirectory());
    // The refusal further down relies on this: a kept file that slipped into the list would look
    // like one of the repository's own.
    EXPECT_FALSE (patches.getChildFile ("Loud/.quorvane-files").loadFileAsString().contains ("Mine.patch"));
    // The installer's work folders sit directly in the patches folder under this prefix, so a
    // search that does not recurse finds them. None may remain, whether the install succeeded or
    // was refused.
    EXPECT_EQ (patches.findChildFiles (juce::File::findDirectories, false, ".ryn3-*").size(), 0);

    // A user's file where the new version brings one of its own is refused, and nothing changes.
    Publish ("Loud", { { "Lead.patch", "lead 3" }, { "Mine.patch", "theirs" } }, source);
    EXPECT_EQ (Install (source).getErrorMessage(), "A local file already uses " + installed.getChildFile ("Mine.patch").getFullPathName());
    // Lead.patch was in the same refused zip but still holds version 2, so one clash stops the
    // whole update and not just the clashing file.
    EXPECT_EQ (installed.getChildFile ("Lead.patch").loadFileAsString(), "lead 2");
    EXPECT_EQ (installed.getChildFile ("Mine.patch").loadFileAsString(), "mine");
    EXPECT_EQ (patches.findChildFiles (juce::File::findDirectories, false, ".ryn3-*").size(), 0);
}

TEST_F (PatchRepositoryInstallTest, AnUpdateWithoutFileListReplacesSameNamedFiles)
{
    Publish ("Loud", { { "Lead.patch", "lead" } }, source);
    ASSERT_TRUE (Install (source).wasOk());
    // With the list gone, nothing tells the repository's files from the user's. A file that shares
    // its name with one in the new version is then replaced, where the test above sees a refusal,
    // and other files stay.
    ASSERT_TRUE (patches.getChildFile ("Loud/.quorvane-files").deleteFile());
    installed.getChildFile ("Mine.patch").replaceWithText ("mine");

    Publish ("Loud", { { "Lead.patch", "lead 2" } }, source);
    ASSERT_TRUE (Install (source).wasOk());
    EXPECT_EQ (installed.getChildFile ("Lead.patch").loadFileAsString(), "lead 2");
    EXPECT_EQ (installed.getChildFile ("Mine.patch").loadFileAsString(), "mine");
}

TEST_F (PatchRepositoryInstallTest, NamesAreOwnedByOneAddress)
{
    Publish ("Loud", { { "Lead.patch", "lead" } }, source);
    ASSERT_TRUE (Install (source).wasOk());
    const auto listed = listFile.loadFileAsString();

    const auto other = temp.GetChild ("other");
    // The name differs from the installed one only in case. On a file system that ignores case
    // both would share one folder, so the second address is refused.
    Publish ("loud", { { "Other.patch", "other" } }, other);
    EXPECT_EQ (Install (other).getErrorMessage(), "Another repository already uses the name loud");
    // The whole text is compared, so a refused install may not even reorder or reformat the list.
    EXPECT_EQ (listFile.loadFileAsString(), listed);
    EXPECT_FALSE (installed.getChildFile ("Other.patch").exists());

    // The same address under a new name: the list follows the name, the old folder stays.
    Publish ("Louder", { { "Lead.patch", "lead" } }, source);
    ASSERT_TRUE (Install (source).wasOk());
    EXPECT_EQ (ListedNames(), std::vector<std::string> { "Louder" });
    EXPECT_TRUE (installed.getChildFile ("Lead.patch").exists());
    EXPECT_TRUE (patches.getChildFile ("Louder/Rock/Lead.patch").exists());
}

TEST_F (PatchRepositoryInstallTest, RefusesATargetThatIsALinkOrAFile)
{
    Publish ("Loud", { { "Lead.patch", "lead" } }, source);
    const auto elsewhere = temp.GetChild ("elsewhere");
    elsewhere.createDirectory();
    patches.createDirectory();
    // Loud inside the patches folder becomes a link to elsewhere. If the installer followed it,
    // the files would land outside the patches folder, so elsewhere has to stay empty.
    ASSERT_TRUE (elsewhere.createSymbolicLink (patches.getChildFile ("Loud"), false));
    EXPECT_EQ (Install (source).getErrorMessage(), "Cannot install into " + patches.getChildFile ("Loud").getFullPathName());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // This removes the link itself, not the folder it points to, and frees the name for a plain
    // file.
    patches.getChildFile ("Loud").deleteFile();
    patches.getChildFile ("Loud").replaceWithText ("a file");
    EXPECT_EQ (Install (source).getErrorMessage(), "Cannot install into " + patches.getChildFile ("Loud").getFullPathName());
    EXPECT_FALSE (listFile.exists());
    EXPECT_EQ (patches.findChildFiles (juce::File::findDirectories, false, ".ryn3-*").size(), 0);
}

TEST_F (PatchRepositoryInstallTest, AFailedListWriteRollsBack)
{
    Publish ("Loud", { { "Lead.patch", "lead" } }, source);
    ASSERT_TRUE (Install (source).wasOk());

    // A folder now stands where the list file was: the new version is taken out again and the old one put back.
    Publish ("Loud", { { "Lead.patch", "lead 2" } }, source);
    listFile.deleteFile();
    // Creating the child also creates its parents, so the list file's path becomes a folder. The
    // child matters because an empty folder could simply be deleted to make way for the file.
    listFile.getChildFile ("inside").create();
    const auto result = Install (source);
    EXPECT_EQ (result.getErrorMessage(), "Could not save " + listFile.getFullPathName());
    EXPECT_EQ (installed.getChildFile ("Lead.patch").loadFileAsString(), "lead");
    EXPECT_EQ (patches.findChildFiles (juce::File::findDirectories, false, ".ryn3-*").size(), 0);
}

TEST_F (PatchRepositoryInstallTest, CollectsPatchNamesButNotTheInstallersFolders)
{
    // The files in both .ryn3- folders match the pattern too, so only their folder names can keep
    // them out. notes.txt is there to fail the pattern.
    for (const char* path : { "b.patch", "Folder/A.patch", "Folder/c.patch", "Folder/Deep/d.patch", "notes.txt",
                              ".ryn3-repository-0123/x.patch", ".ryn3-repository-backup-4567/y.patch" })
        patches.getChildFile (path).create();
    const FakeLocation location (patches);

    juce::StringArray names;
    CollectPatchNames (location, names, "*.patch", false);
    juce::StringArray relative;
    for (const auto& name : names)
        relative.add (juce::File (name).getRelativePathFrom (patches));
    // The order ignores case: a case-sensitive sort would put Folder ahead of b.patch, since
    // capitals come before small letters.
    EXPECT_EQ (relative, juce::StringArray ("b.patch", "Folder/A.patch", "Folder/c.patch", "Folder/Deep/d.patch"));

    names.clear();
    relative.clear();
    // With true, each folder is named as well, just ahead of what it holds.
    CollectPatchNames (location, names, "*.patch", true);
    for (const auto& name : names)
        relative.add (juce::File (name).getRelativePathFrom (patches));
    EXPECT_EQ (relative, juce::StringArray ("b.patch", "Folder", "Folder/A.patch", "Folder/c.patch", "Folder/Deep",
                                            "Folder/Deep/d.patch"));

    names.clear();
    // A default juce::File has no path. Such a location gives no names at all, not even a folder
    // entry.
    CollectPatchNames (FakeLocation (juce::File()), names, "*.patch", true);
    EXPECT_TRUE (names.isEmpty());
}
