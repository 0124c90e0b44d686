/*
 * Keeps a tree of named entries in memory and converts it to and from a flat byte image. The image
 * is two header words followed by a list: a count, then for each entry a tag, name, data length,
 * data and the entry's own nested list. Writing and reading recurse the same way, so a change to
 * one side needs the same change on the other. Serialize and SaveToFile pass the tree through
 * ArchivePacker, whereas FromBytes expects the plain image.
 */
#include "state/ArchiveFileTree.h"

#include "state/ArchivePacker.h"
#include "state/ReplaceFileAtomically.h"
#include "common/Utf8Text.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace
{
    // Appends the word lowest byte first, so 0x01020304 becomes 04 03 02 01 on any machine.
    void AppendWord (ByteBuffer& image, uint32_t word)
    {
        // The sums are done in 64 bits so that they can't overflow int32_t. The buffer grows as
        // soon as the word would fill it exactly.
        if (static_cast<int64_t> (image.size) + 4 >= image.capacity)
            image.SetCapacity (static_cast<int64_t> (image.capacity) * 2);
        for (int i = 0; i < 4; ++i)
            image.data[image.size++] = static_cast<uint8_t> (word >> (8 * i));
    }

    // Counterpart of AppendWord. On failure the cursor and the word are left as they were.
    bool ReadWord (ArchiveCursor& cursor, uint32_t& word)
    {
        if (cursor.end - cursor.current < 4)
            return false;
        word = static_cast<uint32_t> (cursor.current[0]) | (static_cast<uint32_t> (cursor.current[1]) << 8)
             | (static_cast<uint32_t> (cursor.current[2]) << 16) | (static_cast<uint32_t> (cursor.current[3]) << 24);
        cursor.current += 4;
        return true;
    }

    char AsciiLower (char c)
    {
        return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c;
    }

    // For "Kick.WAV" and ".wav" the comparison starts at offset 4 and matches. An empty suffix
    // matches any text.
    bool EndsWithIgnoreCase (const std::string& text, const std::string& suffix)
    {
        if (suffix.size() > text.size())
            return false;
        const size_t offset = text.size() - suffix.size();
        for (size_t i = 0; i < suffix.size(); ++i)
            if (AsciiLower (text[offset + i]) != AsciiLower (suffix[i]))
                return false;
        return true;
    }

    // An entry may hold both data and children, so its nested list is written even when empty, as
    // a zero count. largeDataEnd is overwritten by each entry of at least largeBytes and ends up
    // just past the last such data in the image.
    void WriteEntries (const ArchiveFileTree& tree, ByteBuffer& image, int32_t largeBytes, int64_t* largeDataEnd)
    {
        AppendWord (image, static_cast<uint32_t> (tree.entries.size()));
        for (const auto& [name, entry] : tree.entries)
        {
            AppendWord (image, ArchiveFileTree::EntryTag);
            AppendText (image, name.c_str());
            AppendWord (image, static_cast<uint32_t> (entry->data.size));
            AppendBytes (image, entry->data.data, entry->data.size);
            if (largeDataEnd != nullptr && entry->data.size >= largeBytes)
                *largeDataEnd = image.size;
            WriteEntries (*entry, image, largeBytes, largeDataEnd);
        }
    }
}

// An empty tree gives 12 bytes: two header words and a zero count. largeDataEnd stays 0 when no
// entry is large enough.
ByteBuffer ArchiveImage (const ArchiveFileTree& tree, int32_t largeBytes, int64_t& largeDataEnd)
{
    largeDataEnd = 0;
    ByteBuffer image;
    AppendWord (image, ArchiveFileTree::HeaderWord1);
    AppendWord (image, ArchiveFileTree::HeaderWord2);
    WriteEntries (tree, image, largeBytes, &largeDataEnd);
    return image;
}

void WriteArchiveEntries (const ArchiveFileTree& tree, ByteBuffer& image)
{
    WriteEntries (tree, image, 0, nullptr);
}

// Reads one list and, recursively, the lists inside it. After false the tree may hold the entries
// read so far, so the caller has to discard it, as FromBytes does.
bool ReadArchiveEntries (ArchiveFileTree& tree, ArchiveCursor& cursor, int32_t depth, uint32_t& entriesLeft)
{
    uint32_t count = 0;
    if (depth > ArchiveFileTree::MaxListDepth || ! ReadWord (cursor, count) || count > entriesLeft)
        return false;
    // The allowance is shared by the whole tree and charged before any entry is read. With 10
    // left, a list of 4 leaves 6 for all the lists still to come.
    entriesLeft -= count;

    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t tag = 0;
        if (! ReadWord (cursor, tag) || tag != ArchiveFileTree::EntryTag)
            return false;

        const auto* nul = static_cast<const uint8_t*> (
            std::memchr (cursor.current, 0, static_cast<size_t> (cursor.end - cursor.current)));
        // The search stops at the end of the input, so an unterminated name is refused, as is an
        // empty one.
        if (nul == nullptr || nul == cursor.current)
            return false;
        std::string name (reinterpret_cast<const char*> (cursor.current), static_cast<size_t> (nul - cursor.current));
        cursor.current = nul + 1;

        uint32_t length = 0;
        // Duplicate names and names that IsConfinedFileName rejects fail the whole read. The
        // length is checked against the bytes left before anything is allocated for it.
        if (cursor.end - cursor.current < 4 || tree.Exists (name) || ! IsConfinedFileName (name)
            || ! ReadWord (cursor, length) || static_cast<uint64_t> (cursor.end - cursor.current) < length)
            return false;

        auto entry = std::make_unique<ArchiveFileTree>();
        // Shorter data fits the buffer an entry starts with.
        if (length >= static_cast<uint32_t> (ByteBuffer::InitialCapacity))
            entry->data.SetCapacity (static_cast<int64_t> (length) + ByteBuffer::InitialCapacity);
        std::memcpy (entry->data.data, cursor.current, length);
        entry->data.size = static_cast<int32_t> (length);
        cursor.current += length;

        if (! ReadArchiveEntries (*entry, cursor, depth + 1, entriesLeft))
            return false;
        // Attached only after its own nested list was read in full.
        tree.entries.emplace (std::move (name), std::move (entry));
    }
    return true;
}

// Returns a tree the caller owns, or null for bad headers, a malformed list or lack of memory. 12
// bytes is the smallest image, that of an empty tree, so the two header reads below can't fail.
ArchiveFileTree* ArchiveFileTree::FromBytes (const uint8_t* bytes, int32_t size)
{
    if (bytes == nullptr || size < 12)
        return nullptr;

    ArchiveCursor cursor { bytes, bytes + size };
    uint32_t first = 0, second = 0;
    ReadWord (cursor, first);
    ReadWord (cursor, second);
    if (first != HeaderWord1 || second != HeaderWord2)
        return nullptr;

    try
    {
        auto root = std::make_unique<ArchiveFileTree>();
        uint32_t entriesLeft = MaxEntries;
        // Bytes left over after the root list make the image invalid.
        if (! ReadArchiveEntries (*root, cursor, 0, entriesLeft) || cursor.current != cursor.end)
            return nullptr;
        return root.release();
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

bool ArchiveFileTree::Serialize (ByteBuffer& out) const
{
    const juce::MemoryBlock packed = ArchivePacker().Pack (*this, ArchivePacker::archiveLevel).bytes;
    // Buffer sizes are int32_t, so a result that could push the buffer past that range is refused
    // before appending.
    if (packed.isEmpty()
        || packed.getSize() > static_cast<size_t> (std::numeric_limits<int32_t>::max() - out.capacity))
        return false;

    try
    {
        AppendBytes (out, packed.getData(), static_cast<int32_t> (packed.getSize()));
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

// The path must be absolute. An empty packing result returns false before the target file is
// touched.
bool ArchiveFileTree::SaveToFile (const std::string& path) const
{
    const juce::String fullPath = TextFromUtf8 (path);
    if (! juce::File::isAbsolutePath (fullPath))
        return false;

    const juce::MemoryBlock packed = ArchivePacker().Pack (*this, ArchivePacker::archiveLevel).bytes;
    return ! packed.isEmpty() && ReplaceFileAtomically (juce::File (fullPath), packed.getData(), packed.getSize());
}

bool ArchiveFileTree::Exists (const std::string& name) const
{
    return entries.find (name) != entries.end();
}

bool ArchiveFileTree::IsFolder (const std::string& name) const
{
    const auto entry = entries.find (name);
    return ! name.empty() && entry != entries.end() && entry->second->IsValid();
}

// Lists direct entries only, whatever the unnamed flag says. Names are appended, so the returned
// count includes those out already held.
int32_t ArchiveFileTree::ListFiles (std::vector<std::string>& out, bool, const std::string& filter) const
{
    for (const auto& entry : entries)
        if (EndsWithIgnoreCase (entry.first, filter))
            out.push_back (entry.first);
    return static_cast<int32_t> (out.size());
}

// The tree keeps ownership of the returned entry; an unknown name gives null.
FileTree* ArchiveFileTree::GetChild (const std::string& name)
{
    const auto entry = entries.find (name);
    return entry != entries.end() ? entry->second.get() : nullptr;
}

FileTree* ArchiveFileTree::GetOrCreateChild (const std::string& name, bool)
{
    // ReadArchiveEntries refuses the same names, so an entry created with one would make the
    // written image unreadable.
    if (! IsConfinedFileName (name))
        return nullptr;
    // A new name starts as a null pointer and is filled at once, because WriteEntries follows each
    // pointer unchecked.
    auto& entry = entries[name];
    if (entry == nullptr)
        entry = std::make_unique<ArchiveFileTree>();
    return entry.get();
}

// The first non-empty write wins: an entry that already has data keeps it, and the call still
// returns true. A count of 0 just creates the entry.
bool ArchiveFileTree::WriteFile (const std::string& name, const void* bytes, int32_t count)
{
    auto* entry = static_cast<ArchiveFileTree*> (GetOrCreateChild (name, true));
    if (entry == nullptr)
        return false;
    if (entry->data.size == 0 && count > 0)
        AppendBytes (entry->data, bytes, count);
    return true;
}

// Appends to what out already holds; an unknown name leaves it unchanged.
std::string ArchiveFileTree::ReadFile (const std::string& name, ByteBuffer& out) const
{
    const auto entry = entries.find (name);
    if (entry != entries.end())
        AppendBytes (out, entry->second->data.data, entry->second->data.size);
    return {};
}
