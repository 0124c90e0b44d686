/*
 * Takes a rack state from the host, or one captured from the running rack, through parsing,
 * queueing and a worker thread to completion. LoadHostState and ReloadAtRequestedSampleRate both
 * build a LoadDAWPatchCommand, parse it on the calling thread and pass it to StartHostPatchLoad. A
 * host state is preceded in the queue by a command that looks for unknown plug-ins; a reload is
 * not. The shared pendingHostBlock identifies the current request by pointer, so commands of a
 * superseded one can tell and step aside. CompleteHostStateLoad ends the exchange and wakes
 * whoever waits on hostPatchEvent.
 */
#include "interface/TavrelInterfacePatch.h"

#include "state/HostParameterValues.h"
#include "state/FileLoading.h"
#include "state/PatchOrigin.h"
#include "modules/catalogue/ModuleKinds.h"
#include "modules/midi/MIDIControlModule.h"
#include "modules/midi/MIDIControlSettings.h"
#include "common/Utf8Text.h"

TavrelInterface::LoadDAWPatchCommand::LoadDAWPatchCommand (std::shared_ptr<const juce::MemoryBlock> stateBlock,
                                                           std::string path)
    : MessageThreadWorker ("loadpatchthread"), block (std::move (stateBlock)), patchPath (std::move (path))
{
}

TavrelInterface::LoadDAWPatchCommand::~LoadDAWPatchCommand() = default;

// With a patch path it succeeds at once and leaves parsed null, which the later steps take as the
// sign that the contents are not known yet.
bool TavrelInterface::LoadDAWPatchCommand::ParseHostState (juce::String& error)
{
    if (! patchPath.empty())
        return true;

    parsed = std::make_shared<ParsedPatch>();
    // An empty or oversized block, or one that does not decompress, leaves archive null;
    // ParsePatch then decides whether the load fails. DecompressData reports success by an empty
    // string.
    if (block != nullptr && block->getSize() > 0 && block->getSize() <= (size_t) MaxFileBytes)
    {
        ByteBuffer image;
        if (DecompressData (static_cast<const uint8_t*> (block->getData()), (int32_t) block->getSize(), PackingZstd,
                            image)
                .empty())
            parsed->archive.reset (ArchiveFileTree::FromBytes (image.data, image.size));
    }
    if (! TavrelInterface::ParsePatch (*parsed, nullptr, {}, error))
        return false;
    // A host keeps whatever state it is given: only this data folder's own mark makes the state the user's own.
    parsed->fromElsewhere = PatchOrigin::Read (parsed->archive.get(), parsed->name, *parsed->text)
                         != PatchOrigin::Kind::here;
    return true;
}

juce::String TavrelInterface::LoadDAWPatchCommand::Invoke()
{
    // Compares pointers, not contents: another block with the same bytes still counts as a newer
    // request. The command then finishes without touching the pending state, which belongs to the
    // newer one.
    if (block != std::atomic_load (&owner->pendingHostBlock))
    {
        finished.store (true);
        return {};
    }
    if (! startThread())
    {
        status = "Could not start the DAW patch loader.";
        // Without a worker nobody else would end the exchange, so it is completed as failed here
        // to release a waiting host.
        owner->CompleteHostStateLoad (block, false);
        finished.store (true);
    }
    return {};
}

// status is a plain string, so it is read only after finished is seen true; the writers set it
// before they store the flag.
bool TavrelInterface::LoadDAWPatchCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    message = status;
    return true;
}

// Every path reaches CompleteHostStateLoad, including a stop before the start, which reports
// failure.
void TavrelInterface::LoadDAWPatchCommand::run()
{
    bool result = false;
    if (! threadShouldExit())
    {
        juce::String text;
        result = patchPath.empty() ? owner->ApplyParsedPatch (*parsed, {}, text) : owner->LoadPatch (patchPath, text);
        status = text;
        // A reload at a new sample rate keeps the running mapping.
        if (result && (parsed == nullptr || parsed->reloadInfo == nullptr))
        {
            // parsed is null for a load by path, and the entry may be absent from the archive;
            // both hand null on. The data stays valid during the call because the archive belongs
            // to this command's parsed patch.
            auto* entry = parsed != nullptr && parsed->archive != nullptr
                              ? parsed->archive->GetChild (parsed->name + ".midi-controllers.txt")
                              : nullptr;
            const ByteBuffer* controllers = entry != nullptr ? entry->GetData() : nullptr;
            // The result is replaced by that of the call, so a load whose mapping step could not
            // be run on the message thread counts as failed and is not marked saved.
            result = callOnMessageThread ([this, controllers] { ApplyMidiControllerMappings (controllers); });
        }
        if (result)
            owner->MarkRackSaved();
    }
    owner->CompleteHostStateLoad (block, result);
    // Stored last, so the queue does not see the command as done while its host state is still
    // pending.
    finished.store (true);
}

void TavrelInterface::LoadDAWPatchCommand::ApplyMidiControllerMappings (const ByteBuffer* controllers)
{
    if (std::atomic_load (&owner->pendingHostBlock) != block)
        return;
    const auto processor = owner->GetPlayer().GetSlotProcessor (32);
    // The cast also gives null for an empty slot, so one test covers both cases.
    auto* control = dynamic_cast<MIDIControlProcessor*> (processor.get());
    if (control == nullptr)
        return;
    auto& module = control->GetControlModule();
    auto settings = controllers != nullptr
                        ? ParseMIDIControlSettings (reinterpret_cast<const char*> (controllers->data), controllers->size)
                        : LoadMIDIControlSettings (module.Input().IsStandalone());
    module.Input().SetRouting (std::move (settings.routing));
}

TavrelInterface::PrepareHostPatchCommand::PrepareHostPatchCommand (std::shared_ptr<const juce::MemoryBlock> stateBlock,
                                                                   std::shared_ptr<ParsedPatch> patch)
    : ScanForPluginsCommand (false, {}), block (std::move (stateBlock)), parsed (std::move (patch))
{
}

// Leaves nothingToScan true on each path that needs no scan, which makes IsFinished true at once.
// The catalogue is built before the names are looked up, and the first unknown name is enough to
// start the scan.
juce::String TavrelInterface::PrepareHostPatchCommand::Invoke()
{
    nothingToScan = true;
    if (block != std::atomic_load (&owner->pendingHostBlock))
        return {};
    if (owner->GetEngine().GetDedicatedInputDeviceName().isEmpty())
        owner->SetupDedicatedAudio();
    if (! owner->IsCatalogueBuilt())
        owner->BuildCatalogue();

    const auto scan = [this]
    {
        nothingToScan = false;
        return ScanForPluginsCommand::Invoke();
    };
    // Only a patch path was given, so there are no module names to check and the scan runs
    // regardless.
    if (parsed == nullptr)
        return scan();

    auto& engine = owner->GetEngine();
    for (const auto& entry : parsed->modules)
    {
        if (entry.slot == 32 || entry.slot == 34 || entry.name.empty())
            continue;
        const auto name = TextFromUtf8 (entry.name);
        if (name == "None" || name == "Chain" || name == "Mixer" || name == "Keyboard")
            continue;
        // Built-in kinds the catalogue does not list are known all the same, and a user's C++ module is built from
        // its source, which no scan finds: scanning for it only held the load up past the host's wait.
        if (IsModuleKindName (name) || name.endsWithIgnoreCase (".cpp"))
            continue;
        juce::PluginDescription found;
        bool known = false;
        // Once a list knows the name, the short circuit skips the remaining lookups. The
        // description found is not used; only whether there was one.
        for (const int list : { 6, 3, 4, 1, 2, 0, 5 })
            known = known || engine.FindPluginDescription (list, name, found);
        if (! known)
            return scan();
    }
    return {};
}

bool TavrelInterface::PrepareHostPatchCommand::IsFinished (juce::String& message)
{
    // The base class is asked only when its Invoke has run, since otherwise no scan was started
    // that could end.
    return nothingToScan || ScanForPluginsCommand::IsFinished (message);
}

void TavrelInterface::CompleteHostStateLoad (const std::shared_ptr<const juce::MemoryBlock>& block, bool succeeded)
{
    const juce::ScopedLock lock (interfaceLock);
    if (succeeded && ! GetModuleAPI().IsStandalone())
        std::atomic_store (&capturedPatch, block);
    // A superseded load must not end the newer one's wait. If block A finishes while B is pending,
    // the pointers differ and B's pending count and event stay as they are. The state is cleared
    // before the signal, so a woken waiter finds nothing pending.
    if (block == std::atomic_load (&pendingHostBlock))
    {
        std::atomic_store (&pendingHostBlock, std::shared_ptr<const juce::MemoryBlock> {});
        hostPatchPending.exchange (0);
        hostPatchEvent.signal();
    }
}

// A rate of 0 means a state from the host; any other value means a reload of the running rack. The
// command is moved from only when it is queued, so after an early return the caller still owns it.
void TavrelInterface::StartHostPatchLoad (std::unique_ptr<LoadDAWPatchCommand>& command)
{
    const int32_t rate = command->parsed != nullptr && command->parsed->reloadInfo != nullptr
                             ? command->parsed->reloadInfo->sampleRate
                             : 0;
    std::unique_ptr<Command> scan;
    if (rate == 0)
        scan = std::make_unique<PrepareHostPatchCommand> (command->block, command->parsed);
    for (auto* ready : { scan.get(), static_cast<Command*> (command.get()) })
        if (ready != nullptr)
            ReadyCommand (*ready);
    {
        const juce::ScopedLock lock (interfaceLock);
        if (shuttingDown.load())
            return;
        // A reload gives way to everything else: a pending state, a running or queued command or a
        // changed rate drops it. A host state has no such test and is queued behind what is there.
        if (rate != 0
            && (hostPatchPending.load() != 0 || commandQueue.current != nullptr || ! commandQueue.pending.empty()
                || rate != requestedSampleRate.load()))
            return;

        GetPlayer().RaiseLayoutGeneration();
        // Set before the commands can run, because both Invoke methods compare their block with
        // it. The event is reset before the pending value goes up, so the signal of this load
        // cannot be wiped out. The value 2 is what ApplyParsedPatch demands of a reload.
        std::atomic_store (&pendingHostBlock, command->block);
        hostPatchEvent.reset();
        hostWaitArmed.exchange (true);
        hostPatchPending.exchange (rate != 0 ? 2u : 1u);
        if (scan != nullptr)
            commandQueue.pending.push_back (std::move (scan));
        commandQueue.pending.push_back (std::move (command));
    }

    // Runs after interfaceLock is released, since the worker needs that lock in
    // CompleteHostStateLoad. A host state that arrives on the message thread is worked through
    // here and now; a reload, or a call from another thread, is left to the async update.
    if (rate != 0 || ! juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
    else
        RunCommandsSynchronously();
}

// True means that the state was parsed and handed on, not that the rack is loaded. A negative size
// is treated as 0.
bool TavrelInterface::LoadHostState (const void* data, int size, const std::string& patchPath)
{
    auto command = std::make_unique<LoadDAWPatchCommand> (MakeSharedMemoryBlock (data, (size_t) std::max (size, 0)),
                                                          patchPath);
    juce::String error;
    if (command->ParseHostState (error))
    {
        // At once, not with the rack: the host reads the parameters back as soon as it has handed the state over.
        const auto& parsed = command->parsed;
        if (hostParameters != nullptr && parsed != nullptr && parsed->archive != nullptr)
            if (auto* entry = parsed->archive->GetChild (HostParameterValues::EntryName (parsed->name));
                entry != nullptr && entry->GetData() != nullptr)
                hostParameters->Read (*entry->GetData());
        ForgetRefusedHostState();
        StartHostPatchLoad (command);
        return true;
    }
    if (juce::MessageManager::existsAndIsCurrentThread())
        GetModuleAPI().ShowMessage (error.toStdString());
    else if (fileLogger != nullptr)
        fileLogger->logMessage (error);
    return false;
}

// Made to be called repeatedly: it does not wait for a busy rack but returns and leaves the
// request standing for the next pass.
void TavrelInterface::ReloadAtRequestedSampleRate()
{
    const int32_t rate = requestedSampleRate.load();
    auto& engine = GetEngine();
    // What only delays the answer an offline render waits for (a load, a command, a busy rack) leaves it to a later
    // pass.
    const auto answer = [this] { reloadBeforeOfflineRender.store (false); };
    // A negative rate is a request that was given up earlier, so it is not tried again until a new
    // rate is requested.
    if (rate <= 0 || rate == engine.processingSampleRate.load() || shuttingDown.load())
    {
        answer();
        return;
    }
    if (hostPatchPending.load() != 0)
        return;
    // Offline, the rack is built again only before a render's first block; a render that has begun plays on with the
    // rack it has, and a rack that holds no patch yet gets the start patch, which is built at the requested rate.
    const bool beforeRender = reloadBeforeOfflineRender.load() && engine.GetBlockCounter() == 0 && patchNamed.load();
    if (engine.IsNonRealtime() && ! beforeRender)
    {
        answer();
        return;
    }
    {
        const juce::ScopedLock lock (interfaceLock);
        if (commandQueue.current != nullptr || ! commandQueue.pending.empty())
            return;
    }

    auto& rack = GetPlayer();
    // Keeps the rack still while it is examined and captured.
    std::unique_lock playerLock (rack.playerMutex, std::try_to_lock);
    if (! playerLock.owns_lock())
        return;

    bool occupied = false;
    for (int32_t slot = 1; slot < RackControl::slotCount && ! occupied; ++slot)
        occupied = slot != 32 && rack.GetSlotProcessor (slot) != nullptr;
    // With nothing but slot 32 occupied there is no patch to rebuild, so the new rate is applied
    // directly, under the audio mutex. If that mutex is busy, the request stays for a later pass.
    if (! occupied)
    {
        if (std::unique_lock audioLock (rack.audioMutex, std::try_to_lock); audioLock.owns_lock())
        {
            engine.processingSampleRate.store (rate);
            engine.PrepareActors();
            answer();
        }
        return;
    }
    // A rebuild would have to read those files again, so the rack keeps playing at its previous
    // rate instead.
    if (! AllModuleFilesPresent (rack))
    {
        answer();
        return;
    }

    const auto giveUp = [this, rate, &answer] (const juce::String& text)
    {
        auto expected = rate;
        // Negates the request only if it is still the one that failed: 48000 becomes -48000, while
        // a 96000 that came in meanwhile is kept.
        requestedSampleRate.compare_exchange_strong (expected, -rate);
        Log (text, true);
        answer();
    };

    const auto record = GetPatchRecord();
    ByteBuffer saved;
    if (! SavePatch (record.name, saved, false, true))
    {
        giveUp ("Could not capture the current patch. Continuing at its previous sample rate.");
        return;
    }

    auto command = std::make_unique<LoadDAWPatchCommand> (MakeSharedMemoryBlock (saved.data, (size_t) saved.size),
                                                          std::string {});
    juce::String error;
    if (! command->ParseHostState (error))
    {
        giveUp (error);
        return;
    }
    // Saving and parsing take time, so the conditions are tested again before the captured state
    // is queued.
    if (shuttingDown.load() || hostPatchPending.load() != 0 || GetPatchRecord().serial != record.serial
        || requestedSampleRate.load() != rate)
        return;

    auto info = std::make_shared<PatchReloadInfo>();
    info->patchRecord = record;
    info->sampleRate = rate;
    info->beforeOfflineRender = beforeRender;
    // This turns the parsed state into a reload: StartHostPatchLoad reads the rate from here, and
    // run() leaves the controller mapping alone.
    command->parsed->reloadInfo = std::move (info);
    if (GetModuleAPI().IsStandalone())
        CapturePatch();
    // Released before queueing, because the worker's RackEditSection needs the same mutex to
    // rebuild the rack.
    playerLock.unlock();
    StartHostPatchLoad (command);
    // Comes after the queueing, so a load that was accepted is already marked pending when the
    // offline render's request is cleared.
    answer();
}
