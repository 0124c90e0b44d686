/*
 * Takes a readable plug-in state apart and builds four damaged copies, each meant to fail at a
 * later stage of loading than the one before: chunk length, checksum, archive, patch text. The
 * later two are wrapped again after the damage, so that the outer checks pass and the inner reader
 * meets the fault. Whatever followed the original chunk is appended to each copy. If the state
 * cannot be read or its text cannot be cut, the result is an empty list, not a shorter one.
 */
#include "tests/support/DamagedHostStates.h"

#include "state/ArchiveFileTree.h"
#include "state/ArchivePacker.h"
#include "state/FileLoading.h"
#include "state/HostStateChunk.h"

#include <cctype>
#include <memory>
#include <string>

namespace
{
    juce::MemoryBlock Joined (const juce::MemoryBlock& chunk, const juce::MemoryBlock& trailer)
    {
        juce::MemoryBlock joined (chunk);
        joined.append (trailer.getData(), trailer.getSize());
        return joined;
    }

    // The archive's one patch text, cut inside the value of its last "key : value" line with a number, and packed
    // again; empty when there is no such line.
    juce::MemoryBlock WithPatchTextCutInsideAValue (const void* body, int size)
    {
        ByteBuffer image;
        // A non-empty answer is an error text, so only an empty one goes on.
        if (! DecompressData (static_cast<const uint8_t*> (body), size, PackingZstd, image).empty())
            return {};
        std::unique_ptr<ArchiveFileTree> archive (ArchiveFileTree::FromBytes (image.data, image.size));
        std::vector<std::string> names;
        if (archive == nullptr || archive->ListFiles (names, false, ".patch") != 1)
            return {};
        auto* patch = archive->GetChild (names[0])->GetData();
        std::string text (patch->View());
        // Searches backwards for the last value with at least two characters, the first a digit.
        // The test for at > 0 matters: at - 1 would otherwise wrap round and start the search
        // again from the end.
        for (auto at = text.rfind (" : "); at != std::string::npos && at > 0; at = text.rfind (" : ", at - 1))
        {
            const auto value = at + 3;
            if (value + 1 < text.size() && std::isdigit ((unsigned char) text[value])
                && text[value + 1] != '\n')
            {
                // Keeps just the first digit: "gain : 12.5" becomes "gain : 1", and everything
                // after it goes, closing braces included. The text is a copy, so the patch buffer
                // can be emptied and refilled from it.
                text.resize (value + 1);
                *patch = ByteBuffer();
                AppendBytes (*patch, text.data(), (int32_t) text.size());
                const auto packed = ArchivePacker().Pack (*archive, ArchivePacker::hostStateLevel).bytes;
                return packed.isEmpty() ? juce::MemoryBlock() : HostStateChunk::Wrap (packed.getData(), packed.getSize());
            }
        }
        return {};
    }
}

std::vector<DamagedHostState> DamagedHostStates (const juce::MemoryBlock& chunk)
{
    juce::String refusal;
    const auto body = HostStateChunk::Read (chunk.getData(), (int) chunk.getSize(), refusal);
    // A body that begins at the chunk's first byte has no header in front of it, and the header
    // arithmetic below would not hold.
    if (! body || body->data == chunk.getData())
        return {};
    const auto* bytes = static_cast<const char*> (chunk.getData());
    const auto chunkSize = (size_t) (HostStateChunk::headerSize + body->size);
    const juce::MemoryBlock trailer (bytes + chunkSize, chunk.getSize() - chunkSize);

    // The header still names the whole body: of 1000 body bytes, 500 are left.
    juce::MemoryBlock cut (bytes, (size_t) (HostStateChunk::headerSize + body->size / 2));
    juce::MemoryBlock checksum (bytes, chunkSize);
    // Flipping a bit changes the byte whatever it held, where a fixed value could happen to match.
    checksum[8] ^= 0x01;
    const auto archiveCut = HostStateChunk::Wrap (body->data, (size_t) body->size / 2);
    const auto textCut = WithPatchTextCutInsideAValue (body->data, body->size);
    if (textCut.isEmpty())
        return {};

    return { { "chunk cut", Joined (cut, trailer), "where its header names" },
             { "checksum wrong", Joined (checksum, trailer), "its checksum does not match" },
             { "archive cut", Joined (archiveCut, trailer), "Could not read the patch archive." },
             { "patch text cut", Joined (textCut, trailer), "Invalid patch contents" } };
}
