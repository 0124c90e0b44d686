/*
 * Checks how the process finds its data folder and how paths below it are resolved. The fixture
 * asks ResolveDataFolder for the folder before each test body, and the tests compare later answers
 * with that. FindDataFolder looks at the environment afresh on each call, so one test can walk
 * through its order of preference, while ScopedEnvironment puts the variables back when the scope
 * ends.
 */
#include "common/DataFolder.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace
{
    // Sets or clears environment variables for the scope and restores them afterwards.
    class ScopedEnvironment
    {
    public:
        ~ScopedEnvironment()
        {
            // Undoing runs backwards because a variable set several times has several entries, and
            // the oldest, which holds the value from before the scope, must be applied last.
            for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            {
                if (it->second.has_value())
                    setenv (it->first.c_str(), it->second->c_str(), 1);
                else
                    unsetenv (it->first.c_str());
            }
        }

        void Set (const char* name, const char* value)
        {
            const char* previous = std::getenv (name);
            // The value is copied before setenv, which may invalidate the pointer from getenv. An
            // unset variable is kept as nullopt, distinct from one set to an empty string.
            saved.emplace_back (name, previous != nullptr ? std::optional<std::string> (previous) : std::nullopt);
            if (value != nullptr)
                setenv (name, value, 1);
            else
                unsetenv (name);
        }

    private:
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    };

    class DataFolderTest : public ::testing::Test
    {
    protected:
        // The cached data folder is fixed before any test changes the environment.
        void SetUp() override { dataFolder = juce::File (ResolveDataFolder ("")); }

        juce::File dataFolder;
    };
}

TEST_F (DataFolderTest, TheTestDataFolderIsTheOneInTheEnvironment)
{
    EXPECT_EQ (dataFolder, juce::File (std::getenv ("QUORVANE_DATA_DIR")));
    EXPECT_TRUE (dataFolder.isDirectory());
    EXPECT_EQ (DataFolderFile (""), dataFolder);
    EXPECT_EQ (DataFolderFile (nullptr), dataFolder);
}

TEST_F (DataFolderTest, FindDataFolderOrder)
{
    TempFolder home;
    ScopedEnvironment environment;
    environment.Set ("HOME", home.GetFolder().getFullPathName().toRawUTF8());

    environment.Set ("QUORVANE_DATA_DIR", "/srv/quorvane-data");
    environment.Set ("XDG_DATA_HOME", "/srv/xdg");
    EXPECT_EQ (FindDataFolder(), juce::File ("/srv/quorvane-data"));

    // An empty variable counts as unset, so the search moves on to XDG_DATA_HOME and appends the
    // folder name.
    environment.Set ("QUORVANE_DATA_DIR", "");
    EXPECT_EQ (FindDataFolder(), juce::File ("/srv/xdg/Quorvane"));

    environment.Set ("QUORVANE_DATA_DIR", nullptr);
    // A relative XDG_DATA_HOME is passed over, just like a missing one, and the folder below HOME
    // is used.
    environment.Set ("XDG_DATA_HOME", "relative/xdg");
    EXPECT_EQ (FindDataFolder(), home.GetChild (".local/share/Quorvane"));

    environment.Set ("XDG_DATA_HOME", nullptr);
    EXPECT_EQ (FindDataFolder(), home.GetChild (".local/share/Quorvane"));

    // The data folder of the process does not move once found.
    EXPECT_EQ (juce::File (ResolveDataFolder ("")), dataFolder);
}

TEST_F (DataFolderTest, SubPathsAreCreatedAsFolders)
{
    // A missing path becomes a folder even when its name looks like that of a file.
    const std::string path = ResolveDataFolder ("Preferences/new.txt");
    EXPECT_EQ (juce::File (path), dataFolder.getChildFile ("Preferences/new.txt"));
    EXPECT_TRUE (juce::File (path).isDirectory());

    // The marker shows that resolving the path again keeps the folder with its contents.
    const juce::File marker = juce::File (path).getChildFile ("keep");
    ASSERT_TRUE (marker.create());
    EXPECT_EQ (ResolveDataFolder ("Preferences/new.txt"), path);
    EXPECT_TRUE (marker.existsAsFile());

    // An existing file is answered as it is, not replaced by a folder.
    ASSERT_TRUE (dataFolder.getChildFile ("plain.txt").replaceWithText ("x"));
    EXPECT_TRUE (juce::File (ResolveDataFolder ("plain.txt")).existsAsFile());
    EXPECT_EQ (DataFolderFile ("Recordings"), dataFolder.getChildFile ("Recordings"));
    EXPECT_TRUE (dataFolder.getChildFile ("Recordings").isDirectory());
}
