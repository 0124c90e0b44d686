/*
 * Turns a parsed patch into the running rack and carries the live knob sources over when the same
 * rack is rebuilt at another sample rate. ApplyParsedPatch first settles where resources come from
 * and, for a patch from elsewhere, which folders it may name. It then closes the plug-in windows,
 * takes the rack's mutexes, fills the slots entry by entry and installs the layout last. On a
 * reload, SnapshotSources runs before the reset and RestoreSources after the layout, so cables
 * find both ends in place. The two file predicates share one walk over the file-based modules.
 */
#include "interface/TavrelInterfacePatch.h"

#include "state/FileLoading.h"
#include "state/PatchText.h"
#include "interface/MessageThreadWorker.h"
#include "modules/framework/FileBasedSkelmorModule.h"
#include "modules/framework/LoadedValueReport.h"
#include "modules/framework/ModuleHostProcessor.h"
#include "common/DataFolder.h"
#include "common/LoaderHeartbeat.h"
#include "common/Utf8Text.h"
#include "state/ResourceConfinement.h"
#include "state/ResourceLocation.h"

namespace
{
    // Polled between modules so that a load can be abandoned. On a thread that is not a
    // MessageThreadWorker the cast gives null and the answer is false, so a load run there goes
    // through to the end.
    bool StopRequested()
    {
        const auto* worker = dynamic_cast<MessageThreadWorker*> (juce::Thread::getCurrentThread());
        return worker != nullptr && worker->threadShouldExit();
    }

    // The order is a contract with RestoreSources, which reads the array back by position: index 0
    // is value, 2 is floor, 4 is ceil and 6 is curve.
    std::array<float, 7> ValuesOf (const ModulationSource& source)
    {
        return { source.value, source.x1, source.floor, source.x2, source.ceil, source.x3, source.curve };
    }

    // Stops at the first module that passes the test. Slots that are empty, hold another kind of
    // processor or hold a module without files are skipped, so an empty rack gives false, and
    // AllModuleFilesPresent, which negates the result, gives true.
    template <typename Test>
    bool AnyFileModule (RackControl& player, Test test)
    {
        for (int32_t slot = 1; slot < RackControl::slotCount; ++slot)
        {
            const auto processor = std::dynamic_pointer_cast<ModuleHostProcessor> (player.GetSlotProcessor (slot));
            if (processor == nullptr)
                continue;
            if (auto* module = dynamic_cast<FileBasedSkelmorModule*> (processor->GetModule()); module != nullptr
                                                                                              && test (*module))
                return true;
        }
        return false;
    }
}

std::unique_ptr<ResourceConfinement> ConfineToResourceFolders (ModuleAPI& api, const juce::File& patchFolder)
{
    std::vector<std::string> folders { ResolveDataFolder ("Lua"), ResolveDataFolder ("SampleBanks") };
    // A kind without a location, or whose location has an empty path, adds no entry to the allowed
    // folders.
    for (const char* kind : { "cabinets", "reverbs", "neuralampmodels", "tunings", "backingtracks", "samplebanks" })
        if (const auto location = api.CreateResourceLocation (kind, false); location != nullptr)
            if (auto path = location->GetPath(); ! path.empty())
                folders.push_back (std::move (path));
    if (patchFolder != juce::File())
        folders.push_back (patchFolder.getFullPathName().toStdString());
    return std::make_unique<ResourceConfinement> (folders);
}

bool RackHoldsRefusedFiles (RackControl& player)
{
    return AnyFileModule (player, [] (FileBasedSkelmorModule& module) { return module.FileRefused(); });
}

bool AllModuleFilesPresent (RackControl& player)
{
    return ! AnyFileModule (player, [] (FileBasedSkelmorModule& module) { return ! module.FileExists(); });
}

// Takes the source edit mutex itself, so the caller must not already hold it. ApplyParsedPatch
// calls it inside its RackEditSection, which puts this mutex after the player and audio mutexes.
void SnapshotSources (PatchReloadInfo& info, RackControl& player)
{
    info.sources.clear();
    const std::scoped_lock editLock (player.GetSourceEditMutex());
    for (int32_t slot = 1; slot < RackControl::slotCount; ++slot)
    {
        const auto* table = player.GetSourceTable (slot);
        if (player.GetSlotProcessor (slot) == nullptr || table == nullptr)
            continue;
        for (int32_t i = 0; i < SlotSourceTable::sourceCount; ++i)
        {
            const auto& source = table->uiSide[i];
            const bool cable = source.kind == ModulationSource::Cable;
            // A cable is kept as slot and parameter numbers because its target pointer leads into
            // a table of the rack about to be replaced. Source 3 of slot 2 fed by parameter 1 of
            // slot 5 becomes { 2, 3, 5, 1, values }; without a cable the link is -1, 0.
            info.sources.push_back ({ slot, i, cable ? source.cableHost : -1, cable ? source.cableParameter : 0,
                                      ValuesOf (source) });
        }
    }
}

void RestoreSources (const PatchReloadInfo& info, RackControl& player)
{
    const std::scoped_lock editLock (player.GetSourceEditMutex());
    for (const auto& snapshot : info.sources)
    {
        auto* table = player.GetSourceTable (snapshot.slot);
        if (player.GetSlotProcessor (snapshot.slot) == nullptr || table == nullptr)
            continue;
        auto& source = table->uiSide[snapshot.parameter];

        // The link is followed only when both numbers are in range and the linked slot is occupied
        // again. A linkedSlot of -1 fails the first test, so plain sources take the null path too.
        auto* linkedTable = snapshot.linkedSlot >= 0 && snapshot.linkedSlot < RackControl::slotCount
                                    && snapshot.linkedParameter >= 0 && snapshot.linkedParameter < SlotSourceTable::sourceCount
                                    && player.GetSlotProcessor (snapshot.linkedSlot) != nullptr
                                ? player.GetSourceTable (snapshot.linkedSlot)
                                : nullptr;
        if (linkedTable != nullptr)
        {
            ModulationSource cable;
            cable.kind = ModulationSource::Cable;
            cable.target = &linkedTable->uiSide[snapshot.linkedParameter];
            cable.cableHost = snapshot.linkedSlot;
            cable.cableParameter = snapshot.linkedParameter;
            // The snapshot holds nothing for these pointers, so the rebuilt cable starts with them
            // cleared.
            std::fill (std::begin (cable.inputs), std::end (cable.inputs), nullptr);
            source = cable;
        }
        else if (source.kind == ModulationSource::Cable)
        {
            // The cable that the load put here has no counterpart in the snapshot, or its other
            // end is gone. It becomes a default source and still receives its numbers below.
            source = ModulationSource {};
        }

        // Must follow the branches above: assigning a whole ModulationSource overwrites these
        // seven fields. A source that was no cable before or after keeps its kind and gets only
        // the numbers.
        const auto& v = snapshot.values;
        source.value = v[0];
        source.x1 = v[1];
        source.floor = v[2];
        source.x2 = v[3];
        source.ceil = v[4];
        source.x3 = v[5];
        source.curve = v[6];
    }
}

// Returns false when the load is abandoned. Modules that fail do not abandon it: the result is
// still true, and error holds one line for each problem.
bool TavrelInterface::ApplyParsedPatch (ParsedPatch& patch, const juce::String& path, juce::String& error)
{
    // The tree modules read their resource files from.
    std::shared_ptr<FileTree> resources;
    // A text patch's resource folder is read into memory as a host's state carries it, so that the patch loads the
    // same from its text beside the folder as from its archive.
    std::shared_ptr<ArchiveFileTree> folderCopy;
    juce::File resourceFolder;
    if (patch.archive != nullptr)
    {
        resources = patch.GetArchiveFolder();
    }
    else if (resourceFolder = ResourceFolderBeside (path, patch.name); resourceFolder != juce::File())
    {
        folderCopy = std::make_shared<ArchiveFileTree>();
        std::vector<std::string> refused;
        if (CopyFolderIntoTree (*folderCopy, resourceFolder, &refused))
            resources = folderCopy;
        else
        {
            Log ("Could not read the patch's resource folder " + resourceFolder.getFullPathName(), true);
            folderCopy.reset();
        }
        for (const auto& refusal : refused)
            Log (TextFromUtf8 (refusal), true);
    }
    // Recorded before the empty tree is substituted below, which gives modules a tree to read from
    // but must not be kept as the patch's resources.
    const bool hasResources = resources != nullptr;
    // Null for the user's own patch, so its modules are loaded without a folder restriction.
    const auto confinement = patch.fromElsewhere ? ConfineToResourceFolders (GetModuleAPI(), resourceFolder) : nullptr;
    if (resources == nullptr)
        resources = std::make_shared<ArchiveFileTree>();

    // Done before the edit section begins, because the windows close on the message thread and the
    // rack's mutexes should not be held while waiting for it.
    if (! closePatchWindows (*this))
        return false;

    auto& rack = GetPlayer();
    const RackEditSection edit (rack);

    auto* reload = patch.reloadInfo.get();
    if (reload != nullptr)
    {
        // Never under an offline render that plays: only before the first block of the render that asked for it.
        const auto& engine = GetEngine();
        const bool renderPlays = engine.IsNonRealtime()
                                 && ! (reload->beforeOfflineRender && engine.GetBlockCounter() == 0);
        // The reload was queued earlier, so its conditions are tested again now that the rack is
        // held. Another pending state, a different requested rate, a new patch serial or a missing
        // file ends it here, before ResetPatch, with the running rack untouched.
        if (hostPatchPending.load() != 2 || requestedSampleRate.load() != reload->sampleRate || renderPlays
            || GetPatchRecord().serial != reload->patchRecord.serial || ! AllModuleFilesPresent (rack))
            return false;
        // The serial still matches, but other fields of the record may have changed since the
        // reload was queued; the fresh copy is what gets restored at the end.
        reload->patchRecord = GetPatchRecord();
        SnapshotSources (*reload, rack);
    }

    const std::string name = reload != nullptr ? reload->patchRecord.name
                           : path.isNotEmpty()  ? path.toStdString()
                                                : patch.name;
    ResetPatch (name, false);

    std::shared_ptr<UnavailablePatchModules> unavailable;
    juce::StringArray problems;
    RackLayoutNode root;
    root.children.reserve (8);
    // Children of the root are added while chains fill, so the current chain is kept by position; -1 is the root.
    int chainPosition = -1;
    const auto* text = reinterpret_cast<const char*> (patch.text->data);

    for (const auto& entry : patch.modules)
    {
        if (StopRequested())
            return false;
        // A host's offline render waits for this load while it moves.
        LoaderHeartbeat::Beat();
        if (entry.name == "None")
            continue;

        const LoadData state { entry.block, resources.get(), nullptr, nullptr, confinement.get() };
        const auto moduleName = TextFromUtf8 (entry.name);
        juce::String problem;
        LoadedValueReport valuesNotTaken;
        // Slot 32 is not created here: its existing processor only takes the state, and an empty
        // slot is reported as a problem. On a reload it is left as it is.
        if (entry.slot == 32)
        {
            if (reload == nullptr)
            {
                if (const auto processor = rack.GetSlotProcessor (32); processor == nullptr)
                    problem = "No plugin for loading state";
                else if (! processor->LoadState (state))
                    problem = "Could not load plugin state";
            }
        }
        else
        {
            problem = LoadModuleIntoSlot (entry.slot, moduleName, state, false);
        }
        for (const auto& note : valuesNotTaken.Notes())
            Log (moduleName + " (host " + juce::String (entry.slot) + "): " + TextFromUtf8 (note), true);

        // A module host left without its module (its library is gone) cannot write the state again: saving keeps
        // its text as this patch has it.
        const auto host = std::dynamic_pointer_cast<ModuleHostProcessor> (rack.GetSlotProcessor (entry.slot));
        if (problem.isNotEmpty() || (host != nullptr && host->GetModule() == nullptr))
        {
            if (problem.isNotEmpty())
                problems.add (moduleName + " (host " + juce::String (entry.slot) + "): " + problem);
            if (unavailable == nullptr)
            {
                unavailable = std::make_shared<UnavailablePatchModules>();
                unavailable->fromElsewhere = patch.fromElsewhere;
            }
            // Cuts the module's original text out of the patch by its offsets: start 120 and end
            // 180 keep 60 bytes, filed under the slot number for WriteModuleSlot to use.
            unavailable->texts[entry.slot] = TextFromUtf8 ({ text + entry.start, static_cast<size_t> (entry.end - entry.start) });
        }

        // A chain head appends a child to the root and makes it current. After two heads in an
        // otherwise empty root chainPosition is 1, so an entry with chainIndex 2 lands at index 2
        // of root.children[1]. A negative chainIndex gets no node of its own.
        if (entry.chainHead)
        {
            RackLayoutNode::InsertChild (root, (int32_t) root.children.size());
            chainPosition = (int) root.children.size() - 1;
        }
        if (entry.chainIndex >= 0)
        {
            auto& chain = chainPosition < 0 ? root : root.children[(size_t) chainPosition];
            auto& node = RackLayoutNode::EnsureChild (chain, entry.chainIndex);
            node.children.clear();
            node.hostId = rack.GetSlotInfo (entry.slot).hostId.load();
            // Keeps a failed module's place in the layout: if slot 7 could not be built and has
            // host id 0, the node carries 7 here. Otherwise this is 0.
            node.secondId = node.hostId == 0 && problem.isNotEmpty() ? entry.slot : 0;
        }
    }

    // Shares ownership of the tree, so the files of modules that could not be built outlive this
    // load and are there for a later save.
    if (unavailable != nullptr && hasResources)
        unavailable->resources = patch.archive != nullptr ? patch.GetArchiveFolder() : folderCopy;
    // Stored even when null, which drops the texts kept for the previous patch.
    std::atomic_store (&unavailableModules, unavailable);

    rack.SetLayout (root);

    // Waits until the slots are filled, since a cable may come from a slot that was loaded later
    // than its own.
    if (reload != nullptr)
    {
        RestoreSources (*reload, rack);
        const std::scoped_lock patchLock (patchMutex);
        currentPatch.state = reload->patchRecord.state;
        currentPatch.shownHostId = reload->patchRecord.shownHostId;
        currentPatch.flag = reload->patchRecord.flag;
    }

    error = problems.joinIntoString ("\n");
    return true;
}
