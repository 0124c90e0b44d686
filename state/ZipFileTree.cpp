/*
 * Answers file requests from a ZIP archive by comparing entry names, as the archive has no real
 * folders to walk. The constructor files each readable entry under the last part of its name, and
 * ReadFile searches only that short list, while Exists and ListFiles walk the whole archive and
 * compare names with the prefix. IsReadable is the one gate for all of them, so an entry it turns
 * down can be neither found, listed nor read.
 */
#include "state/ZipFileTree.h"
#include "common/Utf8Text.h"

#include <memory>
#include <new>

namespace
{
    // Where an entry is filed in the index: what follows its last "/", in lower case.
    std::string IndexKey (const juce::String& name)
    {
        // A name without "/" is kept whole, so "kit/Kick.WAV" and "KICK.wav" both give "kick.wav".
        return name.fromLastOccurrenceOf ("/", false, false).toLowerCase().toStdString();
    }
}

ZipFileTree::ZipFileTree (const juce::File& file, const juce::String& folderPrefix)
    : zipFile (file),
      reader (file),
      prefix (folderPrefix)
{
    for (int i = 0; i < reader.getNumEntries(); ++i)
        if (IsReadable (i))
            entriesByName[IndexKey (reader.getEntry (i)->filename)].push_back (i);
}

bool ZipFileTree::IsReadable (int index) const
{
    const auto* entry = reader.getEntry (index);
    return entry != nullptr && ! entry->isSymbolicLink && IsConfinedFileName (entry->filename.toStdString());
}

bool ZipFileTree::Exists (const std::string&) const
{
    for (int i = 0; i < reader.getNumEntries(); ++i)
        if (IsReadable (i) && reader.getEntry (i)->filename.startsWith (prefix))
            return true;
    return false;
}

int32_t ZipFileTree::ListFiles (std::vector<std::string>& out, bool, const std::string& filter) const
{
    const auto suffix = TextFromUtf8 (filter);
    for (int i = 0; i < reader.getNumEntries(); ++i)
    {
        if (! IsReadable (i))
            continue;
        const juce::String& name = reader.getEntry (i)->filename;
        if (! name.startsWith (prefix) || name.fromLastOccurrenceOf ("/", false, false).startsWithChar ('.')
            || ! name.endsWithIgnoreCase (suffix))
            continue;
        // The folder's own entry, such as "kit/" under the prefix "kit/", leaves nothing here and
        // is dropped.
        const juce::String relative = name.substring (prefix.length());
        if (relative.isNotEmpty())
            out.push_back (relative.toStdString());
    }
    // Entries are appended, so the count includes whatever out held before the call.
    return static_cast<int32_t> (out.size());
}

FileTree* ZipFileTree::GetChild (const std::string& name)
{
    if (! IsConfinedFileName (name))
        return nullptr;
    auto childPrefix = prefix + TextFromUtf8 (name);
    // The closing "/" keeps a child named "kit" from also matching "kit2/a.wav".
    if (! childPrefix.endsWithChar ('/'))
        childPrefix << '/';
    return new ZipFileTree (zipFile, childPrefix);
}

std::string ZipFileTree::ReadFile (const std::string& name, ByteBuffer& out) const
{
    const auto wanted = TextFromUtf8 (name);
    const auto wantedInFolder = "/" + wanted;

    // Both an entry of that name and one ending in "/" + name are filed under the name's last part.
    const auto candidates = entriesByName.find (IndexKey (wanted));
    if (candidates == entriesByName.end())
        return "Zip file read error";
    for (const int i : candidates->second)
    {
        const juce::String& entryName = reader.getEntry (i)->filename;
        // The index ignores folders, so asking for "kit/a.wav" also brings up "other/a.wav", which
        // is turned down here.
        if (entryName != wanted && ! entryName.endsWithIgnoreCase (wantedInFolder))
            continue;

        std::unique_ptr<juce::InputStream> stream (reader.createStreamForEntry (i));
        if (stream == nullptr)
            continue;
        const int64_t length = stream->getTotalLength();
        // An unusable length moves on to the next candidate instead of ending the search.
        if (length <= 0 || length > MaxFileBytes)
            continue;

        try
        {
            out.SetCapacity (static_cast<int64_t> (out.capacity) + length);
        }
        catch (const std::bad_alloc&)
        {
            continue;
        }
        // A short read would leave unwritten bytes inside the file's contents, so only a whole entry counts.
        if (stream->read (out.data, static_cast<int> (length)) == static_cast<int> (length))
        {
            out.size = static_cast<int32_t> (length);
            return {};
        }
    }
    return "Zip file read error";
}
