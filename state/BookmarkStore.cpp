/*
 * Maps product, wrapper and resource names to bookmark files, and reads and writes the single path
 * each holds. Names are checked before they become part of a path, and failures come back as an
 * empty value or false. MakeBookmarkPath resolves the folder and leaves the file name to
 * BookmarkFileIn, whose result ReadBookmark and WriteBookmark can take.
 */
#include "state/BookmarkStore.h"

#include "common/DataFolder.h"
#include "state/FileLoading.h"
#include "state/FileTree.h"
#include "state/ReplaceFileAtomically.h"
#include "common/Utf8Text.h"

#include <array>
#include <cstdlib>
#include <memory>

namespace
{
    constexpr int64_t MaxBookmarkBytes = 65536;

    // One path part: no separators, not "." or "..".
    bool IsPlainName (const juce::String& name)
    {
        return name.isNotEmpty() && name != "." && name != ".." && ! name.containsAnyOf ("/\\")
            && IsConfinedFileName (name.toStdString());
    }
}

std::string HostWrapperName (int wrapperType)
{
    static const std::array<const char*, 9> names { "Undefined", "VST", "VST3", "AU", "AUv3", "AAX",
                                                    "Standalone", "Unity", "LV2" };
    // The empty name given here fails IsPlainName, so MakeBookmarkPath refuses an unknown wrapper
    // too.
    if (wrapperType < 0 || wrapperType >= static_cast<int> (names.size()))
        return {};
    return names[static_cast<size_t> (wrapperType)];
}

std::string MakeBookmarkPath (const juce::String& productName, const juce::String& wrapperName, const juce::String& name)
{
    // Each part is checked before joining, since a separator inside one would add a folder level.
    if (! IsPlainName (productName) || ! IsPlainName (wrapperName))
        return {};
    const std::string folder = ResolveDataFolder (("Bookmarks/" + productName + "/" + wrapperName).toStdString());
    if (name.isEmpty())
        return folder;
    const juce::File bookmark = BookmarkFileIn (folder, name.toStdString());
    return bookmark != juce::File() ? bookmark.getFullPathName().toStdString() : std::string();
}

juce::File BookmarkFileIn (const std::string& bookmarkFolder, const std::string& name)
{
    const juce::String folder = TextFromUtf8 (bookmarkFolder);
    const juce::String fileName = TextFromUtf8 (name);
    if (! juce::File::isAbsolutePath (folder) || ! IsPlainName (fileName))
        return {};
    return juce::File (folder).getChildFile (fileName);
}

bool IsInBookmarkStore (const juce::File& file)
{
    const std::string dataFolder = ResolveDataFolder ("");
    if (dataFolder.empty())
        return false;

    // Compared as real paths, so neither ".." nor a link can lead from inside the store to elsewhere.
    const auto realPath = [] (const std::string& path) -> std::string
    {
        // Given a null buffer, realpath allocates the result with malloc, hence the free. It fails
        // for a path that does not exist, so a bookmark not yet written counts as outside the
        // store.
        std::unique_ptr<char, decltype (&std::free)> resolved (::realpath (path.c_str(), nullptr), &std::free);
        return resolved != nullptr ? std::string (resolved.get()) : std::string();
    };
    const std::string store = realPath (dataFolder + "/Bookmarks");
    const std::string path = realPath (file.getFullPathName().toStdString());
    // The separator check keeps out siblings that share the prefix: with a store at /d/Bookmarks,
    // /d/Bookmarks2/a matches the text but has a 2 where the slash must be. The store folder
    // itself is not inside either.
    return ! store.empty() && path.size() > store.size() + 1 && path.compare (0, store.size(), store) == 0
        && path[store.size()] == '/';
}

juce::String ReadBookmark (const juce::File& bookmarkFile)
{
    juce::MemoryBlock contents;
    // The size is checked first, so an oversized file is never loaded.
    if (bookmarkFile.getSize() > MaxBookmarkBytes || ! ReadWholeFile (bookmarkFile, contents))
        return {};
    // Without a line feed the whole text is taken; the trim also accepts lines ending in CR LF.
    const juce::String path = contents.toString().upToFirstOccurrenceOf ("\n", false, false).trimCharactersAtEnd ("\r");
    return juce::File::isAbsolutePath (path) ? path : juce::String();
}

bool WriteBookmark (const juce::File& bookmarkFile, const juce::String& path)
{
    // ReadBookmark stops at the first line feed and drops trailing carriage returns, so a path
    // containing either might not come back whole.
    if (! juce::File::isAbsolutePath (path) || path.containsAnyOf ("\r\n"))
        return false;
    const std::string line = path.toStdString() + "\n";
    return ReplaceFileAtomically (bookmarkFile, line.data(), line.size());
}
