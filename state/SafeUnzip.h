#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// Unpacks a ZIP that came from outside into one folder and nowhere else. Every entry is checked before anything is
// written: names that are absolute, start with "~" or have a ".." part, and symbolic links, refuse the whole archive;
// entries below a part that starts with a full stop (other than ".") or below "__MACOSX" are skipped. The entry
// count and the declared sizes are capped before unpacking, and no entry may grow past its declared size.
class SafeUnzip
{
public:
    struct Limits
    {
        int maxEntries = 20000;
        int64_t maxEntryBytes = int64_t { 2 } << 30;
        int64_t maxTotalBytes = int64_t { 4 } << 30;
    };

    enum class Outcome
    {
        unpacked,
        notAnArchive,
        invalidEntry,
        tooLarge,
        failed,
        cancelled
    };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        // The entry or the file-system error behind a failure.
        juce::String detail;
        // The names (slash-separated, relative to the folder) of the files written, in archive order.
        juce::StringArray files;
    };

    enum class EntryKind
    {
        unpack,
        skip,
        invalid
    };

    // name is the entry's name with backslashes already turned into slashes.
    static EntryKind Classify (const juce::String& name, bool isSymbolicLink);

    // shouldStop is asked between entries and between blocks of one entry; it may be empty.
    static Result Unpack (const juce::File& zip, const juce::File& folder, const Limits& limits,
                          const std::function<bool()>& shouldStop);
};
