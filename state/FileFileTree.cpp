/*
 * Presents a folder on disk as a file tree, turning names relative to it into JUCE files. The
 * public methods that take a name check it with IsConfinedFileName before Resolve builds a path,
 * and refuse it otherwise. Reads go through the shared loader and writes through the atomic
 * replacement, so neither touches the cache. That cache belongs to GetData, which treats the
 * tree's own path as a file.
 */
#include "state/FileFileTree.h"

#include "common/DataFolder.h"
#include "state/FileLoading.h"
#include "state/FilePattern.h"
#include "state/ReplaceFileAtomically.h"
#include "common/Utf8Text.h"

#include <new>

namespace
{
    bool IsHidden (const juce::String& relativePath)
    {
        // Tests every part of the path, so "a/.b/c" is left out as well because a folder above it
        // is hidden. The path is relative, so a dot in the base folder's own path does not count.
        for (const auto& part : juce::StringArray::fromTokens (relativePath, "/", ""))
            if (part.startsWithChar ('.'))
                return true;
        return false;
    }
}

FileFileTree::FileFileTree (const juce::File& base, const std::string& name, bool create)
    : folder (base.getChildFile (TextFromUtf8 (name)))
{
    // Tests for anything at the path, so an ordinary file of that name is left alone.
    if (create && ! folder.exists())
        folder.createDirectory();
}

juce::File FileFileTree::Resolve (const std::string& name) const
{
    // Does no checking itself: getChildFile follows ".." and takes an absolute path as it stands,
    // so callers check the name first.
    return folder.getChildFile (TextFromUtf8 (name));
}

std::string FileFileTree::GetRelativePath() const
{
    return folder.getRelativePathFrom (DataFolderFile ("")).toStdString();
}

bool FileFileTree::Exists (const std::string& name) const
{
    return IsConfinedFileName (name) && Resolve (name).exists();
}

bool FileFileTree::IsFolder (const std::string& name) const
{
    return IsConfinedFileName (name) && Resolve (name).isDirectory();
}

int32_t FileFileTree::ListFiles (std::vector<std::string>& out, bool recursive, const std::string& filter) const
{
    auto found = FindMatchingFiles (folder, juce::File::findFilesAndDirectories, recursive,
                                    TextFromUtf8 (filter), juce::File::FollowSymlinks::noCycles);
    found.sort();

    // Two passes over the sorted list put folders before files and keep the path order within each
    // group.
    for (const bool wantFolders : { true, false })
    {
        for (const auto& file : found)
        {
            if (file.isDirectory() != wantFolders)
                continue;
            const juce::String relative = file.getRelativePathFrom (folder);
            if (! IsHidden (relative))
                out.push_back (relative.toStdString());
        }
    }
    // Entries that out held before the call are counted too.
    return static_cast<int32_t> (out.size());
}

FileTree* FileFileTree::GetChild (const std::string& name)
{
    // Whether the child exists is not checked; null only means that the name was refused.
    return IsConfinedFileName (name) ? new FileFileTree (folder, name, false) : nullptr;
}

FileTree* FileFileTree::GetOrCreateChild (const std::string& name, bool create)
{
    return IsConfinedFileName (name) ? new FileFileTree (folder, name, create) : nullptr;
}

bool FileFileTree::WriteFile (const std::string& name, const void* data, int32_t count)
{
    if (! IsConfinedFileName (name))
        return false;

    const juce::File target = Resolve (name);
    if (target.isDirectory())
        return false;
    // Removing a file that is not there counts as success.
    if (count <= 0)
        return ! target.existsAsFile() || target.deleteFile();
    return ReplaceFileAtomically (target, data, static_cast<size_t> (count));
}

std::string FileFileTree::ReadFile (const std::string& name, ByteBuffer& out) const
{
    if (! IsConfinedFileName (name))
        return "Invalid file name: " + name;
    return LoadFileBytes (Resolve (name), out, nullptr);
}

ByteBuffer* FileFileTree::GetData()
{
    // Once loaded, the contents are not read again, so later changes on disk do not show, and the
    // pointer stays owned by this tree.
    if (cache != nullptr)
        return cache.get();

    if (! folder.existsAsFile() || folder.getSize() <= 0 || folder.getSize() > MaxFileBytes)
        return nullptr;

    juce::MemoryBlock contents;
    if (! folder.loadFileAsData (contents) || contents.isEmpty())
        return nullptr;

    try
    {
        auto loaded = std::make_unique<ByteBuffer>();
        const auto size = static_cast<int32_t> (contents.getSize());
        // Reserving the size plus 64 up front means AppendBytes finds room and does not allocate a
        // second time.
        if (size >= ByteBuffer::InitialCapacity)
            loaded->SetCapacity (static_cast<int64_t> (size) + ByteBuffer::InitialCapacity);
        AppendBytes (*loaded, contents.getData(), size);
        cache = std::move (loaded);
    }
    catch (const std::bad_alloc&)
    {
        // The cache is set only after a complete load, so a later call tries again.
        return nullptr;
    }
    return cache.get();
}
