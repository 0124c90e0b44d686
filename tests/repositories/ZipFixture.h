#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include "common/Utf8Text.h"

// ZIP archives built in memory for tests, with the means to forge what a hostile archive would hold.
namespace ZipFixture
{
    using Entries = std::vector<std::pair<std::string, std::string>>;

    inline juce::MemoryBlock Build (const Entries& entries)
    {
        juce::ZipFile::Builder builder;
        for (const auto& [name, text] : entries)
            builder.addEntry (new juce::MemoryInputStream (text.data(), text.size(), true), 9,
                              TextFromUtf8 (name), juce::Time());
        juce::MemoryOutputStream out;
        builder.writeToStream (out, nullptr);
        return out.getMemoryBlock();
    }

    // Calls change with a pointer to each central-directory record, in order.
    template <typename Change>
    void ForEachCentralRecord (juce::MemoryBlock& zip, Change change)
    {
        auto* bytes = static_cast<uint8_t*> (zip.getData());
        int index = 0;
        for (size_t i = 0; i + 46 <= zip.getSize(); ++i)
            if (bytes[i] == 0x50 && bytes[i + 1] == 0x4b && bytes[i + 2] == 0x01 && bytes[i + 3] == 0x02)
                change (bytes + i, index++);
    }

    // Marks one entry as a symbolic link (Unix file type 0xA in the external attributes).
    inline void MarkAsLink (juce::MemoryBlock& zip, int entry)
    {
        ForEachCentralRecord (zip, [entry] (uint8_t* record, int index)
        {
            if (index == entry)
            {
                const uint32_t attributes = 0xA1FFu << 16;
                std::memcpy (record + 38, &attributes, 4);
            }
        });
    }

    // Makes one entry claim a smaller uncompressed size than it has.
    inline void UnderstateSize (juce::MemoryBlock& zip, int entry, uint32_t size)
    {
        ForEachCentralRecord (zip, [entry, size] (uint8_t* record, int index)
        {
            if (index == entry)
                std::memcpy (record + 24, &size, 4);
        });
    }

    inline void Write (const juce::File& file, const juce::MemoryBlock& zip)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData (zip.getData(), zip.getSize());
    }
}
