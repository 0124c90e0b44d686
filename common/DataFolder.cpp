/*
 * Finds the data folder from the environment and turns sub-paths into full paths below it,
 * creating missing folders on the way. FindDataFolder only works out the location;
 * ResolveDataFolder goes through a cached copy of it, and DataFolderFile builds on that.
 */
#include "common/DataFolder.h"
#include "common/Utf8Text.h"

#include <cstdlib>

namespace
{
    juce::String EnvironmentValue (const char* name)
    {
        // An unset variable and an empty one give the same result, so both fall through to the
        // next choice.
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }

    const std::string& CachedDataFolder()
    {
        // A local static is initialised once even when several threads arrive together.
        static const std::string path = []
        {
            const juce::File folder = FindDataFolder();
            if (! folder.exists())
                folder.createDirectory();
            return folder.getFullPathName().toStdString();
        }();
        return path;
    }
}

juce::File FindDataFolder()
{
    const juce::String explicitFolder = EnvironmentValue ("QUORVANE_DATA_DIR");
    // getChildFile returns an absolute path as it is and joins a relative one to the working
    // folder.
    if (explicitFolder.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (explicitFolder);

    const juce::String dataHome = EnvironmentValue ("XDG_DATA_HOME");
    if (dataHome.isNotEmpty() && juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome).getChildFile ("Quorvane");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Quorvane");
}

std::string ResolveDataFolder (const std::string& subPath)
{
    const std::string& dataFolder = CachedDataFolder();
    if (subPath.empty() || dataFolder.empty())
        return dataFolder;

    const juce::File folder = juce::File (dataFolder).getChildFile (TextFromUtf8 (subPath));
    // An existing file also passes this test, and its path is returned unchanged.
    if (! folder.exists())
        folder.createDirectory();
    return folder.getFullPathName().toStdString();
}

juce::File DataFolderFile (const char* subPath)
{
    // Null is treated as an empty sub-path and gives the data folder itself.
    const std::string path = ResolveDataFolder (subPath != nullptr ? subPath : "");
    return path.empty() ? juce::File() : juce::File (TextFromUtf8 (path));
}
