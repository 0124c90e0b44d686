/*
 * Writes the rack as patch text inside an archive, packs it, and hands the bytes to the host or to
 * a file. WritePatchArchive does the writing for both real saves and the comparable text, which
 * tells whether the rack changed since it was last saved. Writing needs the player mutex, which
 * its callers here hold, while packing runs without it. A state the host gave that did not load is
 * kept with the text of the rack it was kept over, and handed back until that text changes.
 */
#include "interface/TavrelInterfacePatch.h"

#include "state/HostParameterValues.h"
#include "state/PatchOrigin.h"
#include "state/ReplaceFileAtomically.h"

#include "interface/TavrelInterface.h"
#include "modules/midi/MIDIControlModule.h"
#include "common/Utf8Text.h"

// Appends one module's block to text. False means there is no processor or its name cannot be
// written, which makes the whole save fail; a module that merely cannot give its state still gets
// a block, and is listed in save.unsaved.
bool WriteModuleSlot (juce::String& text, int slot, PatchSaveContext& save)
{
    const auto processor = save.player.GetSlotProcessor (slot);
    if (processor == nullptr)
        return false;

    std::string name;
    if (! FormatPatchModuleName (processor->GetName(), name))
        return false;

    ByteBuffer state;
    bool saved = false;
    // An exception from one module is treated like a refused save, so it cannot lose the rest of
    // the patch.
    try
    {
        saved = save.comparable ? processor->SaveComparableState (state, &save.folder)
                                : processor->SaveState (state, &save.folder, save.embedResources);
    }
    catch (...)
    {
        saved = false;
    }
    if (! saved)
    {
        const auto module = TextFromUtf8 (processor->GetName()) + " (host " + juce::String (slot) + ")";
        // The text kept from the loaded patch is preferred to an empty block, since it still
        // carries settings. Setting wroteUnavailable makes WritePatchArchive copy the resources
        // that text may name.
        if (save.modules != nullptr && WriteUnavailableModule (*save.modules, slot, text))
        {
            save.wroteUnavailable = true;
            save.unsaved.add (module + ", which is saved as the patch had it");
            return true;
        }
        // Loading the patch again builds the module with its defaults.
        state = ByteBuffer();
        // The state was emptied first, so a half-written one never reaches the patch.
        save.unsaved.add (module + ", which is saved without its settings");
    }

    int32_t depth = 2;
    text << "   host " << slot << " : " << TextFromUtf8 (name) << "\n   {\n"
         << TextFromUtf8 (FormatIndentedText (state, depth)) << "   }\n";
    return true;
}

// Walks the layout depth first, so modules are written in the order they stand in the rack. A node
// is a module kept as text (secondId set), a mere group (no host id), or a live module. Text
// written before a failure stays in the string, so the caller must drop it on false.
bool WriteRackLayout (juce::String& text, const RackLayoutNode& node, PatchSaveContext& save)
{
    for (const auto& child : node.children)
    {
        // Here secondId is the slot whose kept text stands in for the module; ReloadModule sets it
        // when a rebuild fails.
        if (child.secondId != 0)
        {
            if (save.modules == nullptr || ! WriteUnavailableModule (*save.modules, child.secondId, text))
                return false;
            save.wroteUnavailable = true;
            continue;
        }
        if (child.hostId == 0)
        {
            if (! WriteRackLayout (text, child, save))
                return false;
            continue;
        }

        // Layout nodes know a module by its host id, so its slot is searched for. Reaching
        // slotCount means that no slot has the id: the layout is out of step with the rack, and
        // the save fails rather than leave a module out.
        int slot = 0;
        while (slot < RackControl::slotCount && save.player.GetSlotInfo (slot).hostId.load() != child.hostId)
            ++slot;
        if (slot == RackControl::slotCount || ! WriteModuleSlot (text, slot, save))
            return false;
    }
    return true;
}

// Fills archive with a folder, the patch text, its origin mark and, if asked, the controller and
// host parameter values. It takes no lock itself, so the caller holds the player mutex throughout.
// On false the archive may be partly filled and unsaved is not set.
bool TavrelInterface::WritePatchArchive (const std::string& pathOrName, ArchiveFileTree& archive, std::string& name,
                                         bool embedResources, bool withMidiControllers, juce::StringArray& unsaved,
                                         bool comparable)
{
    auto& rack = GetPlayer();
    if (! PatchNameFromPath (pathOrName, name))
        return false;

    auto* folder = archive.GetOrCreateChild (name, true);
    if (folder == nullptr)
        return false;

    juce::String text;
    text << "\"" << TextFromUtf8 (name) << "\" : Patch\n{\n";

    const auto unavailable = GetUnavailableModules();
    PatchSaveContext save { rack, *folder, embedResources, comparable, unavailable.get() };
    // Slot 34 is written ahead of the layout and is required: with neither a kept text nor a live
    // module there, the save fails.
    if (unavailable != nullptr && WriteUnavailableModule (*unavailable, 34, text))
        save.wroteUnavailable = true;
    else if (! WriteModuleSlot (text, 34, save))
        return false;

    if (! WriteRackLayout (text, rack.GetLayoutRoot(), save))
        return false;

    // These slots are written apart from the layout. Unlike slot 34 they may be empty, and are
    // then skipped.
    for (const int slot : { 32, 33, 35, 36, 37, 38, 39 })
    {
        if (unavailable != nullptr && WriteUnavailableModule (*unavailable, slot, text))
            save.wroteUnavailable = true;
        else if (rack.GetSlotProcessor (slot) != nullptr && ! WriteModuleSlot (text, slot, save))
            return false;
    }

    // The pointer needs no null test: wroteUnavailable is set only after a kept text was found
    // through it.
    if (save.wroteUnavailable && unavailable->resources != nullptr)
        CopyArchiveResources (*unavailable->resources, *folder);

    text << "}";
    const auto bytes = text.toStdString();
    // WriteFile takes a 32-bit size, so a longer text is refused before the cast could cut it.
    if (bytes.size() > (size_t) std::numeric_limits<int32_t>::max()
        || ! archive.WriteFile (name + ".patch", bytes.data(), (int32_t) bytes.size()))
        return false;

    // A rack that still holds what a patch from elsewhere named is not vouched for: saving must not make it the user's.
    const bool vouch = ! RackHoldsRefusedFiles (rack) && ! (save.wroteUnavailable && unavailable->fromElsewhere);
    // The mark is made from the exact bytes written above, so the text must not be altered after
    // this point.
    const auto mark = PatchOrigin::Mark (bytes.data(), (int32_t) bytes.size(), vouch);
    if (! archive.WriteFile (PatchOrigin::EntryName (name), mark.data(), (int32_t) mark.size()))
        return false;

    if (withMidiControllers)
    {
        const auto controllers = GetMIDIControlSettingsText (rack.GetSlotProcessor (32).get()).toStdString();
        if (! controllers.empty()
            && ! archive.WriteFile (name + ".midi-controllers.txt", controllers.data(), (int32_t) controllers.size()))
            return false;
        if (hostParameters != nullptr)
        {
            const auto values = hostParameters->ToText();
            if (! archive.WriteFile (HostParameterValues::EntryName (name), values.data(), (int32_t) values.size()))
                return false;
        }
    }

    unsaved = save.unsaved;
    return true;
}

// Writes under the lock, then packs without it. False leaves out untouched: the rack was busy for
// a second, a part could not be written, or the packed result is empty, too large for a 32-bit
// size or does not fit in memory.
bool TavrelInterface::SavePatch (const std::string& pathOrName, ByteBuffer& out, bool embedResources,
                                 bool withMidiControllers, int level)
{
    if (! HasPlayer())
        return false;
    auto& rack = GetPlayer();
    // A render frame or a block holds the rack for a moment at a time, longer on a loaded machine: a save waits that
    // long rather than failing, but never without a bound.
    if (! rack.playerMutex.try_lock_for (std::chrono::seconds (1)))
        return false;
    // The mutex is already locked by the timed try; adopting it makes each early return release
    // it.
    std::unique_lock playerLock (rack.playerMutex, std::adopt_lock);
    ArchiveFileTree archive;
    std::string name;
    juce::StringArray unsaved;
    if (! WritePatchArchive (pathOrName, archive, name, embedResources, withMidiControllers, unsaved))
        return false;

    // Packing runs after the rack is released, so a host saving its state never holds up a patch change or the audio
    // thread's commits.
    playerLock.unlock();
    const auto packed = archivePacker.Pack (archive, level);
    if (packed.bytes.isEmpty() || packed.bytes.getSize() > (size_t) std::numeric_limits<int32_t>::max())
        return false;
    if (packed.packedAnew >= ArchivePacker::largeEntryBytes)
        Log ("Packed " + juce::String ((double) packed.packedAnew / 1e6, 1) + " MB of the patch anew at level "
                 + juce::String (level) + "; saves reuse it while its large files stay the same",
             false);
    try
    {
        // The copy is completed in a local buffer first, so running out of memory while filling it
        // does not leave half a patch in out.
        ByteBuffer bytes;
        AppendBytes (bytes, packed.bytes.getData(), (int32_t) packed.bytes.getSize());
        out = bytes;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Reached only when the save succeeded, so these lines tell of settings missing from a patch
    // that does exist.
    for (const auto& module : unsaved)
        Log ("The patch could not take the current settings of " + module + ".", true);
    return true;
}

// Gives the rack as text for comparison only. An empty result means it could not be written now,
// never that the rack is empty; callers must treat the two apart.
std::string TavrelInterface::ComparablePatchText()
{
    if (! HasPlayer())
        return {};
    auto& rack = GetPlayer();
    if (! rack.playerMutex.try_lock_for (std::chrono::seconds (1)))
        return {};
    const std::unique_lock playerLock (rack.playerMutex, std::adopt_lock);
    ArchiveFileTree archive;
    std::string name;
    juce::StringArray unsaved;
    // A rack without a name still needs one for the folder and entry in the archive, so a fixed
    // one stands in.
    const auto patchName = GetPatchRecord().name;
    if (! WritePatchArchive (patchName.empty() ? std::string ("Untitled") : patchName, archive, name, false, true,
                             unsaved, true))
        return {};
    auto* entry = archive.GetChild (name + ".patch");
    // The text is copied out because the archive that holds it ends with this function.
    return entry != nullptr && entry->GetData() != nullptr ? std::string (entry->GetData()->View()) : std::string();
}

void TavrelInterface::MarkRackSaved()
{
    // Taken before either mutex below, since writing the rack may wait up to a second for the
    // player.
    auto text = ComparablePatchText();
    {
        // A state refused before the rack was in place is kept over the rack that then landed.
        const std::scoped_lock lock (refusedHostStateMutex);
        if (refusedHostState.bytes != nullptr && refusedHostState.rackText.empty())
            refusedHostState.rackText = text;
    }
    const std::scoped_lock lock (patchMutex);
    savedPatchText = std::move (text);
}

bool TavrelInterface::RackChangedSinceSaved()
{
    const auto text = ComparablePatchText();
    const std::scoped_lock lock (patchMutex);
    // A rack that cannot be written now counts as changed: asking once too often loses nothing.
    return text.empty() || text != savedPatchText;
}

// Gives the block the host or the standalone should keep. When saving fails it returns the block
// from the last success, or null if there was none, and leaves capturedPatch as it was.
std::shared_ptr<const juce::MemoryBlock> TavrelInterface::CapturePatch()
{
    // While a block from the host is still waiting, the rack does not reflect it yet, so a plugin
    // hands that same block back instead of saving the old rack over it.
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

    // The standalone keeps only the patch's name, which its record guards on its own: no rack to wait for.
    std::shared_ptr<const juce::MemoryBlock> block;
    if (GetModuleAPI().IsStandalone())
    {
        const std::string name = GetPatchRecord().name;
        // The added 1 takes in the closing zero: "Blue" is kept as 5 bytes.
        block = MakeSharedMemoryBlock (name.c_str(), name.size() + 1);
    }
    else
    {
        std::string name;
        {
            // Tries once and does not wait, so a load that holds the rack costs a stale block
            // rather than a stalled caller.
            std::unique_lock playerLock (GetPlayer().playerMutex, std::try_to_lock);
            if (! playerLock.owns_lock())
                return keepStale ("the rack is busy.");
            name = GetPatchRecord().name;
        }
        // SavePatch takes the player again and packs after letting go of it.
        ByteBuffer saved;
        if (! SavePatch (name, saved, false, true))
            return keepStale ("a part of the rack could not be written.");
        block = MakeSharedMemoryBlock (saved.data, (size_t) saved.size);
    }
    std::atomic_store (&capturedPatch, block);
    return block;
}

// Waits until the queued commands have run or the program shuts down. The flag is cleared only
// when the queue is really empty, so a wait ended by shutdown leaves the start patch pending.
void TavrelInterface::SettleStartPatch()
{
    if (startPatchPending.load())
    {
        WaitForPump ([this] { return shuttingDown.load() || ! HasCommands(); });
        if (! HasCommands())
            startPatchPending.store (false);
    }
}

std::shared_ptr<const juce::MemoryBlock> TavrelInterface::CaptureSettledPatch()
{
    SettleStartPatch();
    return CapturePatch();
}

// All three must hold: the record has a name, no host patch is waiting, and no command is queued.
// ResetPatch with an empty name makes this false until a named patch lands.
bool TavrelInterface::RackSettled() const
{
    return patchNamed.load() && hostPatchPending.load() == 0 && ! HasCommands();
}

// An empty rack text stored here means "not known yet"; MarkRackSaved or the next hand-back fills
// it in.
void TavrelInterface::KeepRefusedHostState (const void* data, int size)
{
    if (data == nullptr || size < 1)
        return;
    auto bytes = MakeSharedMemoryBlock (data, (size_t) size);
    // Over a rack still to come (the start patch, a state loading), the rack it is kept over is the one that lands.
    auto text = RackSettled() ? ComparablePatchText() : std::string();
    const std::scoped_lock lock (refusedHostStateMutex);
    refusedHostState = { std::move (bytes), std::move (text), false };
}

void TavrelInterface::ForgetRefusedHostState()
{
    const std::scoped_lock lock (refusedHostStateMutex);
    refusedHostState = {};
}

// Returns the kept state, or null once the rack differs from the one it was kept over; the caller
// then has to save the rack itself. The mutex is released while settling and writing the rack,
// which can wait.
std::shared_ptr<const juce::MemoryBlock> TavrelInterface::RefusedHostStateToHandBack()
{
    {
        const std::scoped_lock lock (refusedHostStateMutex);
        if (refusedHostState.bytes == nullptr)
            return {};
    }
    SettleStartPatch();
    const bool settled = RackSettled();
    // Empty when the rack cannot be written now: the kept state is handed back, as nothing tells it changed.
    const auto text = ComparablePatchText();

    juce::String said;
    std::shared_ptr<const juce::MemoryBlock> bytes;
    {
        const std::scoped_lock lock (refusedHostStateMutex);
        auto& kept = refusedHostState;
        // Tested again because the state may have been forgotten while the mutex was free.
        if (kept.bytes == nullptr)
            return {};
        // With a kept text "A", a rack that now reads "A" or cannot be read hands the state back,
        // and one that reads "B" drops it for good. With no kept text, a settled rack becomes the
        // one to compare with next time.
        if (kept.rackText.empty())
        {
            if (settled)
                kept.rackText = text;
        }
        else if (! text.empty() && text != kept.rackText)
            kept = {};
        if (kept.bytes == nullptr)
            said = "The rack was changed: the host now keeps it in place of the state that did not load.";
        else if (! kept.said)
        {
            kept.said = true;
            said = "The host is handed back the state it gave, which did not load, until the rack is changed.";
        }
        bytes = kept.bytes;
    }
    // Logged after the mutex is released; the said flag keeps the hand-back message to one per
    // kept state.
    if (said.isNotEmpty())
        Log (said, true);
    return bytes;
}

// Checks the target before writing the rack, so an unusable path fails early with its own reason.
// why may be null.
bool TavrelInterface::SavePatchToFile (const juce::URL& url, bool embedResources, juce::String* why)
{
    const auto fail = [why] (const juce::String& reason)
    {
        if (why != nullptr)
            *why = reason;
        return false;
    };
    if (url.getScheme() != "file")
        return fail ("it is not a local file");
    const auto target = url.getLocalFile();
    if (target.isDirectory())
        return fail ("it is a folder");
    // The patch is named after its file, which only a ".patch" name gives.
    if (! target.hasFileExtension ("patch"))
        return fail ("the file name must end in \".patch\"");
    if (! target.getParentDirectory().isDirectory())
        return fail ("the folder " + target.getParentDirectory().getFullPathName() + " does not exist");

    ByteBuffer bytes;
    // The complete patch is in memory before the target is touched, so a rack that cannot be
    // written leaves an existing file as it was.
    if (! SavePatch (target.getFullPathName().toStdString(), bytes, embedResources, false, ArchivePacker::archiveLevel))
        return fail ("the rack is busy or a part of it could not be written");

    // A patch saved through a link is written to the file it names, with that file's mode, and the link stays.
    if (! ReplaceFileAtomically (target, bytes.data, (size_t) bytes.size))
        return fail ("the file could not be written");
    return true;
}
