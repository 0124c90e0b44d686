#include "common/DataFolder.h"
#include "interface/DiscoverResourcesThread.h"
#include "rack_api/ModuleAPI.h"

#include "tests/support/TempFolder.h"
#include "common/Utf8Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace
{
    class FolderLocation : public ResourceLocation
    {
    public:
        explicit FolderLocation (juce::File where) : folder (std::move (where)) {}
        std::string GetPath() const override { return folder.getFullPathName().toStdString(); }
        // Matches are added to out and earlier entries stay, so several searches can collect into
        // one vector.
        void FindFiles (std::vector<std::string>& out, const std::string& pattern, bool recursive) const override
        {
            for (const auto& file : folder.findChildFiles (juce::File::findFiles, recursive, pattern))
                out.push_back (file.getFullPathName().toStdString());
        }
        void Forget() override {}

    private:
        juce::File folder;
    };

    // Only the resource locations matter to discovery.
    class LocationsApi : public ModuleAPI
    {
    public:
        std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string& name, bool) override
        {
            const auto found = folders.find (name);
            // A name without a folder gets a location that points nowhere and finds nothing.
            // Discovery can thus ask for places that a test did not set up without receiving a
            // null pointer.
            if (found == folders.end())
                return std::make_unique<FolderLocation> (juce::File());
            return std::make_unique<FolderLocation> (found->second);
        }

        float GetParameterValue (int, int, bool) override { return 0.0f; }
        ModulationSource* SetParameterValue (int, int, float) override { return nullptr; }
        Style* GetStyle() override { return nullptr; }
        Texture* CreateTexture (int) override { return nullptr; }
        PluginHostID GetHostId() override { return 0; }
        bool GetHoveredParameter (int&, int&) override { return false; }
        void SetParameterHelpText (int, int, const std::string&) override {}
        ModulationSource* GetParameterSources (int) override { return nullptr; }
        ModulationSource* GetAlternateParameterSources (int) override { return nullptr; }
        bool GetCableSource (const ModulationSource*, int&, int&) override { return false; }
        bool ConnectCable (int, int, int, int) override { return false; }
        void ReservedNotify (int64_t, int64_t, int64_t) override {}
        void HideUndrawnTextures() override {}
        ModuleAPI* CreateSlotAPI (PluginHostID) override { return nullptr; }

        std::map<std::string, juce::File> folders;
    };

    class DiscoverResourcesTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            const juce::File data (TextFromUtf8 (ResolveDataFolder ("")));
            // create() also makes the missing parent folders. The files have no content, so the
            // expected lists follow from names and places alone. The text files and the source
            // file in the sub-folder are there to be left out.
            for (const char* path : { "Lua/a.lua", "Lua/sub/b.cpp", "Lua/bundle.zip", "Lua/notes.txt",
                                      "SampleBanks/x.opensampler", "SampleBanks/x.flac" })
                data.getChildFile (path).create();
            for (const char* path : { "banks/y.sfz", "banks/z.opensampler", "cabs/c.wav", "cabs/c.txt" })
                temp.GetChild (path).create();
            // The keys are the names under which discovery asks for these places, so they must
            // match exactly; any other name falls through to the empty location.
            api.folders["samplebanks"] = temp.GetChild ("banks");
            api.folders["cabinets"] = temp.GetChild ("cabs");
        }

        static std::vector<std::string> Names (const std::vector<std::string>& paths)
        {
            std::vector<std::string> names;
            for (const auto& path : paths)
                names.push_back (juce::File (TextFromUtf8 (path)).getFileName().toStdString());
            return names;
        }

        // A folder search returns files in whatever order the file system has them, so results
        // from one folder are compared only after sorting.
        static std::vector<std::string> Sorted (std::vector<std::string> names)
        {
            std::sort (names.begin(), names.end());
            return names;
        }

        void Scan (int64_t startedMsAgo)
        {
            DiscoverResourcesThread scan (api, lists, check);
            // Setting the start back makes the thread believe that much time has passed, which
            // tests the budget without waiting. It has to happen before startThread(), because the
            // thread works from this value.
            scan.startTime = DiscoverResourcesThread::WallClockMs() - startedMsAgo;
            scan.startThread();
            // The thread object is local, so the run has to be over before this function returns.
            // The 20 seconds are only a limit for a hang.
            ASSERT_TRUE (scan.waitForThreadToExit (20000));
        }

        TempFolder temp;
        LocationsApi api;
        ResourceLists lists;
        DiscoverResourcesThread::SampleBankCheck check = [] (const std::string& bank)
        {
            // Says yes to exactly two banks, which need not exist on disk. They therefore appear
            // in the lists only if discovery asks about them.
            return bank == "/Quorvane/Flute.opensampler" || bank == "/Quorvane/Cello.sfz";
        };
    };
}

TEST_F (DiscoverResourcesTest, FillsEachKindFromItsPlaces)
{
    Scan (0);
    EXPECT_EQ (Sorted (Names (lists.Get ("Lua"))), (std::vector<std::string> { "a.lua", "bundle.zip" }));
    const auto& sampler = lists.Get ("Sampler");
    // Six entries: one .sfz file, two from the data folder, one .opensampler file and the two
    // confirmed banks. The order of these groups is fixed and is checked by index; only the pair
    // from the data folder is sorted first. The assertion protects the indexing below.
    ASSERT_EQ (sampler.size(), 6u);
    EXPECT_EQ (Names ({ sampler[0] }), std::vector<std::string> { "y.sfz" });
    EXPECT_EQ (Sorted (Names ({ sampler[1], sampler[2] })), (std::vector<std::string> { "x.flac", "x.opensampler" }));
    EXPECT_EQ (Names ({ sampler[3] }), std::vector<std::string> { "z.opensampler" });
    EXPECT_EQ (sampler[4], "/Quorvane/Flute.opensampler");
    EXPECT_EQ (sampler[5], "/Quorvane/Cello.sfz");
    EXPECT_EQ (Names (lists.Get ("Cabinet")), std::vector<std::string> { "c.wav" });
    // Names are matched with their case, so the lower-case "sampler" finds nothing although
    // "Sampler" is full. An unknown name gives an empty list and not an error.
    for (const char* empty : { "Nam", "Reverb", "Backing", "Tuning", "neuralinstruments", "sampler", "Other" })
        EXPECT_TRUE (lists.Get (empty).empty()) << empty;
}

TEST_F (DiscoverResourcesTest, StepsPastTheBudgetAreSkipped)
{
    // With five seconds already used, the script search and the first bank still come through,
    // while the sample folders, the second bank and the cabinets are skipped. The sampler list
    // drops from six entries to one.
    Scan (5000);
    EXPECT_EQ (lists.Get ("Lua").size(), 2u);
    EXPECT_EQ (lists.Get ("Sampler"), std::vector<std::string> { "/Quorvane/Flute.opensampler" });
    EXPECT_TRUE (lists.Get ("Cabinet").empty());
}

TEST_F (DiscoverResourcesTest, ARestartReplacesTheLists)
{
    std::unique_ptr<DiscoverResourcesThread> held;
    DiscoverResourcesThread::Restart (held, api, lists, check);
    // The second call may come while the first scan is still running. The counts below are those
    // of a single scan, so nothing of the first may remain beside the second's results.
    DiscoverResourcesThread::Restart (held, api, lists, check);
    ASSERT_TRUE (held->waitForThreadToExit (20000));
    EXPECT_EQ (lists.Get ("Lua").size(), 2u);
    EXPECT_EQ (lists.Get ("Sampler").size(), 6u);
    EXPECT_EQ (lists.Get ("Cabinet").size(), 1u);
}

TEST (ResourceListsTest, AHeldListSurvivesLaterAppends)
{
    ResourceLists lists;
    lists.Append (ResourceLists::IndexOf ("Nam"), { "a.nam" });
    const auto& first = lists.Get ("Nam");
    lists.Append (ResourceLists::IndexOf ("Nam"), { "b.nam" });
    // The reference taken before the second append still shows one entry. Append therefore puts a
    // new list in place and leaves the old one alone, which lets a reader go on using a list while
    // discovery adds to it.
    EXPECT_EQ (first, std::vector<std::string> { "a.nam" });
    EXPECT_EQ (lists.Get ("Nam"), (std::vector<std::string> { "a.nam", "b.nam" }));
    lists.Clear();
    EXPECT_TRUE (lists.Get ("Nam").empty());
}
