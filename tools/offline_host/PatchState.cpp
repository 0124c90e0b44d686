#include "tools/offline_host/PatchState.h"

#include "state/ArchiveFileTree.h"
#include "state/ByteBuffer.h"
#include "state/HostStateChunk.h"
#include "state/ParsedPatch.h"

#include <juce_audio_processors/juce_audio_processors.h>

juce::MemoryBlock PatchFileAsPluginState (const juce::File& patchFile, juce::String& error)
{
    if (! patchFile.existsAsFile())
    {
        error = "patch file not found";
        return {};
    }
    if (patchFile.getSize() > MaxPatchTextBytes)
    {
        error = "longer than a patch can be";
        return {};
    }
    juce::MemoryBlock bytes;
    if (! patchFile.loadFileAsData (bytes))
    {
        error = "cannot read the patch file";
        return {};
    }
    ByteBuffer text;
    AppendBytes (text, bytes.getData(), (int32_t) bytes.getSize());
    {
        ParsedPatch parsed;
        if (! ParsePatch (parsed, &text, patchFile.getFullPathName(), error))
            return {};
    }

    ArchiveFileTree archive;
    ByteBuffer packed;
    const auto entry = patchFile.getFileNameWithoutExtension().toStdString() + ".patch";
    if (! archive.WriteFile (entry, text.data, text.size) || ! archive.Serialize (packed))
    {
        error = "cannot pack the patch";
        return {};
    }
    const auto chunk = HostStateChunk::Wrap (packed.data, (size_t) packed.size);

    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    return hostState;
}
