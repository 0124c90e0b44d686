#include "interface/TavrelInterfacePatch.h"

#include "interface/TavrelInterface.h"
#include "modules/midi/MIDIControlModule.h"
#include "common/Utf8Text.h"

bool WriteModuleSlot (juce::String& text, int slot, RackControl& player, FileTree& folder, bool embedResources,
                      juce::StringArray& unsaved)
{
    const auto processor = player.GetSlotProcessor (slot);
    if (processor == nullptr)
        return false;

    std::string name;
    if (! FormatPatchModuleName (processor->GetName(), name))
        return false;

    ByteBuffer state;
    bool saved = false;
    try
    {
        saved = processor->SaveState (state, &folder, embedResources);
    }
    catch (...)
    {
        saved = false;
    }
    if (! saved)
    {
        // Loading the patch again builds the module with its defaults.
        state = ByteBuffer();
        unsaved.add (TextFromUtf8 (processor->GetName()) + " (host " + juce::String (slot) + ")");
    }

    int32_t depth = 2;
    text << "   host " << slot << " : " << TextFromUtf8 (name) << "\n   {\n"
         << TextFromUtf8 (FormatIndentedText (state, depth)) << "   }\n";
    return true;
}

bool WriteRackLayout (juce::String& text, const RackLayoutNode& node, RackControl& player, FileTree& folder,
                      bool embedResources, const UnavailablePatchModules* modules, bool& wroteUnavailable,
                      juce::StringArray& unsaved)
{
    for (const auto& child : node.children)
    {
        if (child.secondId != 0)
        {
            if (modules == nullptr || ! WriteUnavailableModule (*modules, child.secondId, text))
                return false;
            wroteUnavailable = true;
            continue;
        }
        if (child.hostId == 0)
        {
            if (! WriteRackLayout (text, child, player, folder, embedResources, modules, wroteUnavailable, unsaved))
                return false;
            continue;
        }

        int slot = 0;
        while (slot < RackControl::slotCount && player.GetSlotInfo (slot).hostId.load() != child.hostId)
            ++slot;
        if (slot == RackControl::slotCount || ! WriteModuleSlot (text, slot, player, folder, embedResources, unsaved))
            return false;
    }
    return true;
}

bool TavrelInterface::SavePatch (const std::string& pathOrName, ByteBuffer& out, bool embedResources,
                                 bool withMidiControllers)
{
    if (! HasPlayer())
        return false;
    auto& rack = GetPlayer();
    std::unique_lock playerLock (rack.playerMutex, std::try_to_lock);
    if (! playerLock.owns_lock())
        return false;

    std::string name;
    if (! PatchNameFromPath (pathOrName, name))
        return false;

    ArchiveFileTree archive;
    auto* folder = archive.GetOrCreateChild (name, true);
    if (folder == nullptr)
        return false;

    juce::String text;
    text << "\"" << TextFromUtf8 (name) << "\" : Patch\n{\n";

    const auto unavailable = GetUnavailableModules();
    bool wroteUnavailable = false;
    juce::StringArray unsaved;
    if (unavailable != nullptr && WriteUnavailableModule (*unavailable, 34, text))
        wroteUnavailable = true;
    else if (! WriteModuleSlot (text, 34, rack, *folder, embedResources, unsaved))
        return false;

    if (! WriteRackLayout (text, rack.GetLayoutRoot(), rack, *folder, embedResources, unavailable.get(), wroteUnavailable,
                           unsaved))
        return false;

    for (const int slot : { 32, 33, 35, 36, 37, 38, 39 })
    {
        if (unavailable != nullptr && WriteUnavailableModule (*unavailable, slot, text))
            wroteUnavailable = true;
        else if (rack.GetSlotProcessor (slot) != nullptr
                 && ! WriteModuleSlot (text, slot, rack, *folder, embedResources, unsaved))
            return false;
    }

    if (wroteUnavailable)
    {
        if (unavailable->resources != nullptr)
            CopyArchiveResources (*unavailable->resources, *folder);
        else if (unavailable->resourceFolder.isNotEmpty()
                 && ! CopyFolderIntoTree (*folder, juce::File (unavailable->resourceFolder)))
            return false;
    }

    text << "}";
    const auto bytes = text.toStdString();
    if (bytes.size() > (size_t) std::numeric_limits<int32_t>::max()
        || ! archive.WriteFile (name + ".patch", bytes.data(), (int32_t) bytes.size()))
        return false;

    if (withMidiControllers)
    {
        const auto controllers = GetMIDIControlSettingsText (rack.GetSlotProcessor (32).get()).toStdString();
        if (! controllers.empty()
            && ! archive.WriteFile (name + ".midi-controllers.txt", controllers.data(), (int32_t) controllers.size()))
            return false;
    }

    // Packing at the archive's compression level is slow; it runs after the rack is released, so a host saving its
    // state never holds up a patch change or the audio thread's commits.
    playerLock.unlock();
    ByteBuffer packed;
    if (! archive.Serialize (packed) || packed.size == 0)
        return false;
    out = packed;
    for (const auto& module : unsaved)
        Log ("The patch was saved without the settings of " + module + ": the module could not save them.", true);
    return true;
}

std::shared_ptr<const juce::MemoryBlock> TavrelInterface::CapturePatch()
{
    if (const auto pending = std::atomic_load (&pendingHostBlock))
        return GetModuleAPI().IsStandalone() ? std::atomic_load (&capturedPatch) : pending;
    if (! HasPlayer())
        return std::atomic_load (&capturedPatch);

    // The host then keeps the state it saved before, which misses whatever changed since: the log says so.
    const auto keepStale = [this] (const juce::String& reason)
    {
        const auto stale = std::atomic_load (&capturedPatch);
        Log ("Could not save the current patch for the host: " + reason
                 + (stale != nullptr ? " The host keeps the state saved before, which is stale."
                                     : " The host keeps no state."),
             true);
        return stale;
    };

    std::string name;
    {
        std::unique_lock playerLock (GetPlayer().playerMutex, std::try_to_lock);
        if (! playerLock.owns_lock())
            return keepStale ("the rack is busy.");
        name = GetPatchRecord().name;
    }

    // SavePatch takes the player again and packs after letting go of it.
    std::shared_ptr<const juce::MemoryBlock> block;
    if (GetModuleAPI().IsStandalone())
    {
        block = MakeSharedMemoryBlock (name.c_str(), name.size() + 1);
    }
    else
    {
        ByteBuffer saved;
        if (! SavePatch (name, saved, false, true))
            return keepStale ("a part of the rack could not be written.");
        block = MakeSharedMemoryBlock (saved.data, (size_t) saved.size);
    }
    std::atomic_store (&capturedPatch, block);
    return block;
}

std::shared_ptr<const juce::MemoryBlock> TavrelInterface::CaptureSettledPatch()
{
    if (startPatchPending.load())
    {
        WaitForPump ([this] { return shuttingDown.load() || ! HasCommands(); });
        if (! HasCommands())
            startPatchPending.store (false);
    }
    return CapturePatch();
}

bool TavrelInterface::SavePatchToFile (const juce::URL& url, bool embedResources)
{
    if (url.getScheme() != "file")
        return false;
    const auto target = url.getLocalFile();

    ByteBuffer bytes;
    if (! SavePatch (target.getFullPathName().toStdString(), bytes, embedResources, false))
        return false;
    if (target.isDirectory())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream (temporary.getFile(), 16384);
        if (stream.failedToOpen() || ! stream.write (bytes.data, (size_t) bytes.size))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }
    if (temporary.getFile().getSize() != (int64_t) bytes.size)
        return false;
    return temporary.overwriteTargetFileWithTemporary();
}
