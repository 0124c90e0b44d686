/*
 * Unpacks an archive in two passes over its entries. The first classifies each name, adds up the
 * declared sizes and marks the entries that are wanted, so a bad entry or an exceeded limit ends
 * the call before the folder is touched. The second writes the marked entries in archive order
 * through WriteEntry, which holds each to its declared size. When writing fails or is cancelled,
 * the files finished earlier stay on disk and are listed in the result.
 */
#include "state/SafeUnzip.h"

#include "state/FileTree.h"

#include <memory>
#include <vector>

namespace
{
    juce::String EntryName (const juce::ZipFile::ZipEntry& entry)
    {
        // Both passes take the name from here, so the name that is written is the one that was
        // classified.
        return entry.filename.replaceCharacter ('\\', '/');
    }

    // No part of the way from the folder down to the target may be a link placed there earlier, or the write would
    // land wherever that link points.
    bool PassesNoLink (const juce::File& folder, const juce::File& target)
    {
        // The walk includes the target but ends before the folder, which may itself be a link.
        for (auto step = target; step != folder && step.isAChildOf (folder); step = step.getParentDirectory())
            if (step.isSymbolicLink())
                return false;
        return true;
    }

    bool WriteEntry (juce::InputStream& in, const juce::File& target, int64_t declaredSize,
                     const std::function<bool()>& shouldStop, SafeUnzip::Outcome& outcome)
    {
        juce::FileOutputStream out (target);
        // A FileOutputStream opens an existing file at its end, so it is moved back to the start
        // and cut off there; otherwise the old contents would stay in front.
        if (! out.openedOk() || ! out.setPosition (0) || ! out.truncate().wasOk())
        {
            outcome = SafeUnzip::Outcome::failed;
            return false;
        }
        std::vector<char> block (32768);
        int64_t written = 0;
        for (;;)
        {
            if (shouldStop && shouldStop())
            {
                outcome = SafeUnzip::Outcome::cancelled;
                return false;
            }
            const int read = in.read (block.data(), static_cast<int> (block.size()));
            if (read <= 0)
                break;
            // The count is checked before the block is written, so no more than the declared size
            // reaches the disk: with 100 bytes declared and 150 read, nothing is written.
            written += read;
            if (written > declaredSize)
            {
                outcome = SafeUnzip::Outcome::tooLarge;
                return false;
            }
            if (! out.write (block.data(), static_cast<size_t> (read)))
            {
                outcome = SafeUnzip::Outcome::failed;
                return false;
            }
        }
        out.flush();
        // A read error ends the loop just as the end of the entry does, and shows up here as too
        // few bytes. The status is asked after the flush so that a late write error counts too.
        if (written != declaredSize || out.getStatus().failed())
        {
            outcome = SafeUnzip::Outcome::failed;
            return false;
        }
        return true;
    }
}

SafeUnzip::EntryKind SafeUnzip::Classify (const juce::String& name, bool isSymbolicLink)
{
    const std::string text = name.toStdString();
    // This comes before the skip test, so a symbolic link below "__MACOSX" still makes the whole
    // archive invalid.
    if (isSymbolicLink || text.empty() || ! IsConfinedFileName (text))
        return EntryKind::invalid;

    juce::StringArray parts;
    parts.addTokens (name, "/", {});
    // One matching part anywhere is enough: "a/.git/x" is skipped because of ".git".
    for (const auto& part : parts)
        if ((part.startsWithChar ('.') && part != ".") || part == "__MACOSX")
            return EntryKind::skip;
    return EntryKind::unpack;
}

SafeUnzip::Result SafeUnzip::Unpack (const juce::File& zip, const juce::File& folder, const Limits& limits,
                                     const std::function<bool()>& shouldStop)
{
    // The outcome starts as failed, so a return below that sets none reports a failure.
    Result result;
    juce::ZipFile reader (zip);
    const int count = reader.getNumEntries();
    // A file that cannot be read as a ZIP has no entries either, so it and an empty archive give
    // the same outcome.
    if (count <= 0)
    {
        result.outcome = Outcome::notAnArchive;
        return result;
    }
    if (count > limits.maxEntries)
    {
        result.outcome = Outcome::tooLarge;
        result.detail = juce::String (count) + " entries";
        return result;
    }

    int64_t total = 0;
    std::vector<bool> wanted (static_cast<size_t> (count), false);
    for (int i = 0; i < count; ++i)
    {
        const auto* entry = reader.getEntry (i);
        const auto name = EntryName (*entry);
        const auto kind = Classify (name, entry->isSymbolicLink);
        if (kind == EntryKind::invalid)
        {
            result.outcome = Outcome::invalidEntry;
            result.detail = name;
            return result;
        }
        if (kind == EntryKind::skip)
            continue;
        // Skipped entries count towards maxEntries but not towards the total size. A size exactly
        // at a limit passes.
        total += entry->uncompressedSize;
        if (entry->uncompressedSize > limits.maxEntryBytes || total > limits.maxTotalBytes)
        {
            result.outcome = Outcome::tooLarge;
            result.detail = name;
            return result;
        }
        wanted[static_cast<size_t> (i)] = true;
    }

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        result.detail = "Could not create " + folder.getFullPathName();
        return result;
    }
    for (int i = 0; i < count; ++i)
    {
        if (! wanted[static_cast<size_t> (i)])
            continue;
        if (shouldStop && shouldStop())
        {
            result.outcome = Outcome::cancelled;
            return result;
        }
        const auto* entry = reader.getEntry (i);
        const auto name = EntryName (*entry);
        const auto target = folder.getChildFile (name);
        // Set before the work starts, so that any return below names the entry it stopped at;
        // success clears it.
        result.detail = name;
        if (! target.isAChildOf (folder) || ! PassesNoLink (folder, target))
        {
            result.outcome = Outcome::invalidEntry;
            return result;
        }
        // A name that ends in a slash is a folder entry; it is created but not listed among the
        // files.
        if (name.endsWithChar ('/'))
        {
            if (! target.isDirectory() && ! target.createDirectory().wasOk())
                return result;
            continue;
        }
        // An archive need not hold entries for its folders, so the parents are made here.
        if (target.isDirectory() || ! target.getParentDirectory().createDirectory().wasOk())
            return result;

        std::unique_ptr<juce::InputStream> in (reader.createStreamForEntry (i));
        if (in == nullptr || ! WriteEntry (*in, target, entry->uncompressedSize, shouldStop, result.outcome))
        {
            // WriteEntry's stream is closed by now, so the partly written file can be deleted.
            target.deleteFile();
            return result;
        }
        result.files.add (name);
    }
    result.detail.clear();
    result.outcome = Outcome::unpacked;
    return result;
}
