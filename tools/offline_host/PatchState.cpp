/*
 * Turns a patch file into the bytes a host would hand back to the plug-in as its saved state. The
 * loader reports how the file was packed, and that picks the route: a zstd file is checked as an
 * archive, anything else is checked as text and packed here. Both routes end in
 * HostStateChunk::Wrap. Failure travels as an empty block with the reason in error, so each step
 * tests for it before going on.
 */
#include "tools/offline_host/PatchState.h"

#include "state/ArchiveFileTree.h"
#include "state/ArchivePacker.h"
#include "state/ByteBuffer.h"
#include "state/FileLoading.h"
#include "state/HostStateChunk.h"
#include "state/ParsedPatch.h"
#include "state/PatchText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{
    // XML cannot carry raw bytes, so the chunk goes in as JUCE's own base64 form, which puts the
    // byte count in front and is not interchangeable with standard base64.
    juce::MemoryBlock HostState (const juce::MemoryBlock& chunk)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
        juce::MemoryBlock hostState;
        juce::AudioProcessor::copyXmlToBinary (state, hostState);
        return hostState;
    }

    // The archive the product saves holds the patch and its resources as they are, packed as the plug-in keeps its
    // state: its bytes become the state once the patch in it has been checked.
    juce::MemoryBlock ArchiveAsStateChunk (const juce::File& patchFile, const ByteBuffer& unpacked, juce::String& error)
    {
        ParsedPatch parsed;
        parsed.archive.reset (ArchiveFileTree::FromBytes (unpacked.data, unpacked.size));
        if (parsed.archive == nullptr)
        {
            error = "not a patch archive";
            return {};
        }
        // No text is passed, so the archive set just above is the source of the patch.
        if (! ParsePatch (parsed, nullptr, patchFile.getFullPathName(), error))
            return {};
        juce::MemoryBlock packed;
        // The unpacked bytes served only for the check; the chunk needs the packed ones, so the
        // file is read again.
        if (! ReadWholeFile (patchFile, packed))
        {
            error = "cannot read the patch file";
            return {};
        }
        return HostStateChunk::Wrap (packed.getData(), packed.getSize());
    }

    // A text patch is checked and packed into an archive with the files of the resource folder beside it.
    juce::MemoryBlock TextAsStateChunk (const juce::File& patchFile, const ByteBuffer& text, juce::String& error)
    {
        if (text.size > MaxPatchTextBytes)
        {
            error = "longer than a patch can be";
            return {};
        }
        ParsedPatch parsed;
        if (! ParsePatch (parsed, &text, patchFile.getFullPathName(), error))
            return {};

        ArchiveFileTree archive;
        // The entry takes the file's base name whatever its extension was: "lead.txt" is stored as
        // "lead.patch".
        const auto entry = patchFile.getFileNameWithoutExtension().toStdString() + ".patch";
        if (! archive.WriteFile (entry, text.data, text.size))
        {
            error = "cannot pack the patch";
            return {};
        }
        // The folder is looked up by the name found in parsing, so this must follow ParsePatch.
        // Without a folder the patch is packed alone.
        if (const auto folder = ResourceFolderBeside (patchFile.getFullPathName(), parsed.name); folder != juce::File())
        {
            auto* resources = archive.GetOrCreateChild (parsed.name, true);
            std::vector<std::string> refused;
            // A failed copy ends the conversion, while refused entries are only reported and the
            // rest is still packed.
            if (resources == nullptr || ! CopyFolderIntoTree (*resources, folder, &refused))
            {
                error = "cannot read the patch's resource folder " + folder.getFullPathName();
                return {};
            }
            for (const auto& refusal : refused)
                std::cerr << "resource folder: " << refusal << "\n";
        }
        const auto packed = ArchivePacker().Pack (archive, ArchivePacker::hostStateLevel).bytes;
        if (packed.isEmpty())
        {
            error = "cannot pack the patch";
            return {};
        }
        return HostStateChunk::Wrap (packed.getData(), packed.getSize());
    }
}

juce::MemoryBlock PatchFileAsStateChunk (const juce::File& patchFile, juce::String& error)
{
    if (! patchFile.existsAsFile())
    {
        error = "patch file not found";
        return {};
    }
    ByteBuffer bytes;
    int32_t packing = PackingNone;
    // An empty return means success here; a message from the loader is replaced by the fixed one
    // below.
    if (! LoadFileBytes (patchFile, bytes, &packing).empty())
    {
        error = "cannot read the patch file";
        return {};
    }
    return packing == PackingZstd ? ArchiveAsStateChunk (patchFile, bytes, error)
                                  : TextAsStateChunk (patchFile, bytes, error);
}

juce::MemoryBlock PatchFileAsPluginState (const juce::File& patchFile, juce::String& error)
{
    const auto chunk = PatchFileAsStateChunk (patchFile, error);
    // Wrapping an empty chunk would give a block that is not empty and so hide the failure from
    // the caller.
    return chunk.isEmpty() ? juce::MemoryBlock() : HostState (chunk);
}
