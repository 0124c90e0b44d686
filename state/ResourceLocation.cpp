/*
 * Turns stored bookmarks into folders and lists the files below them. SaveResourceLocation writes
 * the bookmark that CreateResourceLocation later reads, both finding it through BookmarkFileIn,
 * and a created location keeps its path from then on. CollectPatchNames searches through the
 * location's FindFiles, then filters the result, adds folders if asked and sorts.
 */
#include "state/ResourceLocation.h"

#include "state/BookmarkStore.h"
#include "state/FilePattern.h"
#include "state/ResourceFolderPattern.h"
#include "common/Utf8Text.h"

JuceResourceLocation::JuceResourceLocation (std::string resourceName, juce::File bookmark, std::string folderPath)
    : name (std::move (resourceName)),
      bookmarkFile (std::move (bookmark)),
      path (std::move (folderPath))
{
}

void JuceResourceLocation::FindFiles (std::vector<std::string>& out, const std::string& pattern, bool recursive) const
{
    if (path.empty())
        return;
    const std::string wanted = pattern.empty() ? ResourceFolderPattern (name) : pattern;
    const juce::File folder (TextFromUtf8 (path));
    for (const auto& file : FindMatchingFiles (folder, juce::File::findFiles, recursive,
                                               TextFromUtf8 (wanted), juce::File::FollowSymlinks::no))
        out.push_back (file.getFullPathName().toStdString());
}

void JuceResourceLocation::Forget()
{
    if (bookmarkFile.existsAsFile())
        bookmarkFile.deleteFile();
}

std::unique_ptr<ResourceLocation> CreateResourceLocation (const std::string& bookmarkFolder, const std::string& name,
                                                          const std::string& defaultPatchesFolder)
{
    const juce::File bookmark = BookmarkFileIn (bookmarkFolder, name);
    std::string path;
    if (bookmark != juce::File())
    {
        const juce::String stored = ReadBookmark (bookmark);
        // A stale bookmark leaves path empty, so "patches" still reaches its default below.
        if (stored.isNotEmpty() && juce::File (stored).isDirectory())
            path = juce::File (stored).getFullPathName().toStdString();
    }
    if (path.empty() && name == "patches")
        path = defaultPatchesFolder;
    return std::make_unique<JuceResourceLocation> (name, bookmark, path);
}

bool SaveResourceLocation (const std::string& bookmarkFolder, const std::string& name, const juce::File& folder)
{
    const juce::File bookmark = BookmarkFileIn (bookmarkFolder, name);
    return bookmark != juce::File() && folder.exists() && WriteBookmark (bookmark, folder.getFullPathName());
}

void StringArrayAddUnique (juce::StringArray& strings, const juce::String& text)
{
    // Case counts in this comparison, unlike in the folder loop of CollectPatchNames.
    if (! strings.contains (text))
        strings.add (text);
}

void CollectPatchNames (const ResourceLocation& location, juce::StringArray& names, const std::string& pattern,
                        bool addFolders)
{
    if (location.GetPath().empty())
        return;
    const juce::File folder (TextFromUtf8 (location.GetPath()));
    std::vector<std::string> found;
    location.FindFiles (found, pattern, true);
    for (const auto& path : found)
    {
        const juce::File file (TextFromUtf8 (path));
        // The test is on the path relative to the location, so it skips work folders directly
        // below it, but not a location that itself lies under such a name.
        if (file.getRelativePathFrom (folder).startsWith (RepositoryWorkFolderPrefix))
            continue;
        // Walks up from the file to just below the location: for "/p/a/b.patch" under "/p" it adds
        // "/p/a/b.patch", then "/p/a", and stops at "/p".
        if (addFolders)
            for (auto item = file; item.isAChildOf (folder); item = item.getParentDirectory())
                if (! names.contains (item.getFullPathName(), true))
                    names.add (item.getFullPathName());
        // After the folder loop this still matters for two files whose names differ only in case:
        // the loop passes over the second, and this exact comparison adds it.
        StringArrayAddUnique (names, file.getFullPathName());
    }
    names.sort (true);
}
