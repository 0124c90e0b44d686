/*
 * Loads a module into one place of the rack without holding up the message thread. Prepare notes
 * the place, and Poll, called repeatedly, drives the rest: Invoke picks a slot and asks for a file
 * where one is needed, run creates the processor on a worker, and Publish hands the result to the
 * player. The stages share the preparation object, and the finished flag marks the point where the
 * worker is done with it. Locks are only tried, and a failed try is repeated at a later poll. The
 * rack may change between polls, so the place is looked up again each time.
 */
#include "interface/LoadPluginCommand.h"

#include "common/DataFolder.h"
#include "interface/RackNodePosition.h"
#include "interface/TavrelInterfacePatch.h"
#include "modules/scripting/ScriptAllowList.h"
#include "state/LoadData.h"

#include <algorithm>
#include <mutex>

namespace
{
    constexpr int32_t mainChainHeadSlot = 5;

    bool LiesIn (const ModulationSource* pointer, const SlotSourceTable& table)
    {
        // Compared as integers, because ordering pointers that belong to different arrays has no
        // specified result. The range is half open: the address just behind the last record is
        // outside.
        const auto address = reinterpret_cast<uintptr_t> (pointer);
        const auto base = reinterpret_cast<uintptr_t> (table.uiSide);
        return pointer != nullptr && address >= base && address < base + sizeof (table.uiSide);
    }

    bool ReadsFrom (const ModulationSource& record, const SlotSourceTable& table)
    {
        // The target counts only for a cable, while the inputs are tested for a record of any
        // kind.
        if (record.kind == ModulationSource::Cable && LiesIn (record.target, table))
            return true;
        for (const auto* input : record.inputs)
            if (LiesIn (input, table))
                return true;
        return false;
    }
}

TavrelInterface::LoadPluginCommand::LoadPluginCommand (const juce::String& moduleName, int mainChainChildIndex)
    : MessageThreadWorker ("loadpluginthread"), mainChainIndex (mainChainChildIndex), name (moduleName)
{
}

// The node pointer is used only until Prepare, which turns it into a position.
TavrelInterface::LoadPluginCommand::LoadPluginCommand (RackLayoutNode* node, const juce::String& moduleName)
    : MessageThreadWorker ("loadpluginthread"), targetNode (node), name (moduleName)
{
}

std::unique_ptr<TavrelInterface::LoadPluginCommand> TavrelInterface::LoadPluginCommand::ForResource (
    RackLayoutNode* node, const juce::String& prefix)
{
    auto command = std::make_unique<LoadPluginCommand> (node, juce::String());
    command->resourcePrefix = prefix;
    return command;
}

std::unique_ptr<TavrelInterface::LoadPluginCommand> TavrelInterface::LoadPluginCommand::AtPlace (
    int chain, int slot, const juce::String& moduleName)
{
    // No node is given: placeChain, never below 0 here, tells Prepare and Invoke to go by chain
    // and slot instead. A negative slot means the chain node itself.
    auto command = std::make_unique<LoadPluginCommand> (nullptr, moduleName);
    command->placeChain = std::max (0, chain);
    command->placeSlot = slot;
    // Only a bare prefix asks for a file. "Nam:" moves to resourcePrefix and leaves the name
    // empty, whereas "Nam:" followed by a path stays a name and is loaded directly.
    for (const char* prefix : { "Nam:", "Reverb:", "Backing:", "Sampler:", "Cabinet:", "Tuning:", "Lua:" })
        if (moduleName == prefix)
        {
            command->resourcePrefix = moduleName;
            command->name.clear();
        }
    return command;
}

TavrelInterface::LoadPluginCommand::~LoadPluginCommand()
{
    // The dialog's callback holds this, so the dialog goes first.
    chooser.reset();
    if (preparation == nullptr)
        return;

    // Not the player mutex: a patch loader may hold it while it waits for this (the message) thread.
    preparation->player->WithdrawPreparation (preparation.get());
    // A processor that was never committed is shut down here. The withdrawal above has to come
    // first, since the player may still hold the pointer that Publish gave it.
    if (preparation->newProcessor != nullptr && ! preparation->committed.load())
    {
        const RackControl::PreparationScope scope (preparation.get());
        preparation->newProcessor->Shutdown();
    }
    preparation->newProcessor.reset();
    if (preparation->replacedProcessor != nullptr)
        owner->GetEngine().RetireProcessor (preparation->replacedProcessor);
}

// Replaces the node pointer by a position, as the node may be gone by the time Invoke runs. For a
// place given by index only the layout generation is noted; Invoke finds or creates the node if
// that generation is still current.
void TavrelInterface::LoadPluginCommand::Prepare()
{
    auto& player = Player();
    if (mainChainIndex < 0 && placeChain < 0)
        position = player.LocateNode (targetNode);
    else
        position.generation = player.GetLayoutGeneration();
    targetNode = nullptr;
}

juce::String TavrelInterface::LoadPluginCommand::Invoke()
{
    auto& player = Player();
    // When the lock is taken elsewhere, invoked stays false and the next Poll calls Invoke again.
    // Nothing has been changed up to here.
    std::unique_lock lock (player.playerMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return {};
    invoked = true;

    // The main chain is found through the module in slot 5: the parent of its node is the chain,
    // and the wanted child is created there if it does not exist. With slot 5 empty the position
    // stays as Prepare left it.
    if (mainChainIndex >= 0 && mainChainIndex <= 6 && position.generation == player.GetLayoutGeneration())
        if (const int32_t head = player.GetSlotInfo (mainChainHeadSlot).hostId.load(); head != 0)
            if (auto* chain = player.GetLayoutRootForEdit().FindParentOf (head))
                position = player.LocateNode (&RackLayoutNode::EnsureChild (*chain, mainChainIndex));

    if (placeChain >= 0 && position.generation == player.GetLayoutGeneration())
    {
        auto& chain = RackLayoutNode::EnsureChild (player.GetLayoutRootForEdit(), placeChain);
        position = player.LocateNode (placeSlot < 0 ? &chain : &RackLayoutNode::EnsureChild (chain, placeSlot));
    }

    const auto* target = FindPositionNode (player, position);
    // Ends with no preparation and an empty status, which Poll takes as done without calling
    // Publish.
    if (target == nullptr || owner->hostPatchPending.load() != 0 || name == "MPE Guitar")
    {
        finished.store (true);
        return {};
    }

    owner->CloseAllPluginWindows();

    const int32_t slot = ChooseSlotForNewModule (player, *target);
    // Slot 0 stands for no free slot.
    if (slot == 0)
    {
        status = "No space for modules";
        finished.store (true);
        return status;
    }

    auto next = std::make_unique<RackControl::PluginPreparation> (player);
    next->slot = slot;
    next->newSourceTable = std::make_shared<SlotSourceTable>();
    next->location = position;
    // Publish compares this id with the node's id at that time and drops the new module if another
    // one has taken the place meanwhile.
    next->expectedHostId = target->hostId;
    next->compiledLayout.tree.children.reserve (8);
    preparation = std::move (next);

    // These two names stand for a prefix as well; emptying the name sends them to the prefix
    // branches below.
    if (name == "Neural Amp")
    {
        resourcePrefix = "Nam:";
        name.clear();
    }
    else if (name == "Sampler")
    {
        resourcePrefix = "Sampler:";
        name.clear();
    }

    const auto setting = [this] (const char* key) { return juce::String (owner->GetSetting (key)); };
    // An empty name with an empty prefix goes to the loader too: that is the request to empty the
    // place.
    if (name.isNotEmpty() || resourcePrefix.isEmpty())
        StartLoader();
    else if (resourcePrefix == "Nam:")
        InvokeFileBrowserToSetPluginName ("Select .nam file", setting ("neuralampmodels"), { ".nam" });
    else if (resourcePrefix == "Backing:")
        InvokeFileBrowserToSetPluginName ("Select .wav or .mp3 file", setting ("backingtracks"), { ".wav", ".mp3" });
    else if (resourcePrefix == "Cabinet:")
        InvokeFileBrowserToSetPluginName ("Select .wav file", setting ("cabinets"), { ".wav" });
    else if (resourcePrefix == "Reverb:")
        InvokeFileBrowserToSetPluginName ("Select .wav file", setting ("reverbs"), { ".wav" });
    else if (resourcePrefix == "Tuning:")
        InvokeFileBrowserToSetPluginName ("Select .scl/.kbm tuning file", setting ("tunings"), { ".scl", ".kbm" });
    else if (resourcePrefix == "Lua:")
        InvokeFileBrowserToSetPluginName ("Select .lua, .html or .zip file", juce::String (ResolveDataFolder ("Lua")),
                                          { ".lua", ".html", ".zip" });
    else
        // No file kind to ask for ("Sampler:"): loading nothing would only empty the place, so nothing changes.
        finished.store (true);
    return {};
}

void TavrelInterface::LoadPluginCommand::InvokeFileBrowserToSetPluginName (const juce::String& title,
                                                                         const juce::String& initialFolder,
                                                                         const juce::StringArray& extensions)
{
    if (! resourcePrefix.endsWith (":"))
    {
        finished.store (true);
        return;
    }

    FileDialogs::Request request;
    request.mode = FileDialogs::Mode::openFile;
    request.title = title;
    // A setting that is empty or relative falls back to the home folder, because juce::File
    // expects an absolute path.
    request.initialLocation = juce::File::isAbsolutePath (initialFolder)
                                  ? juce::File (initialFolder)
                                  : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    request.pattern = "*";

    chooser.reset();
    // Runs later, when the user has answered. Holding this is sound because the command owns the
    // dialog, and a destroyed dialog delivers no answer.
    chooser = owner->GetFileDialogs().Launch (request, [this, extensions] (const juce::URL& chosen)
    {
        const auto fileName = chosen.toString (false).fromLastOccurrenceOf ("/", false, false);
        bool matches = false;
        // The dialog's pattern lets any file through, so the extension is tested here, ignoring
        // case: "Lead.NAM" passes for ".nam". The length test keeps out an empty extension, which
        // would match every name.
        for (const auto& extension : extensions)
            if (extension.length() >= 2 && fileName.endsWithIgnoreCase (extension))
            {
                matches = true;
                break;
            }
        if (chosen.isEmpty() || ! matches)
        {
            finished.store (true);
            return;
        }
        const juce::File file = chosen.getLocalFile();
        // A script the user picks is one the user lets run; a page stands for the script beside it.
        if (resourcePrefix == "Lua:")
        {
            ScriptAllowList::AllowPath (file.getFullPathName().toStdString());
            if (file.hasFileExtension ("html"))
                ScriptAllowList::AllowPath (file.withFileExtension ("lua").getFullPathName().toStdString());
        }
        // The prefix and the full path form the module name, as in "Nam:/models/Lead.nam".
        name = resourcePrefix + file.getFullPathName();
        StartLoader();
    });
}

void TavrelInterface::LoadPluginCommand::StartLoader()
{
    // Without a worker, run completes before this returns, so finished is already set when Invoke
    // comes back.
    if (! useWorker)
    {
        run();
        return;
    }
    if (! startThread (juce::Thread::Priority::normal))
    {
        status = "Could not start the plug-in loader.";
        finished.store (true);
    }
}

// Fills the preparation on the worker. An empty status means success, and only then is the
// processor prepared for playback.
void TavrelInterface::LoadPluginCommand::run()
{
    {
        const RackControl::PreparationScope scope (preparation.get());
        status = CreateModuleFromName (*owner, preparation->slot, name, LoadData {}, preparation->slotInfo,
                                       preparation->newProcessor);
        if (status.isEmpty() && ! preparation->player->PrepareForPlayback (*preparation))
            status = "Plug-in preparation was cancelled.";
    }
    // Has to stay the last step: the polling thread reads status and the preparation once it sees
    // this flag, and may then destroy the command.
    finished.exchange (true);
}

// Puts the preparation in force around the call, as run does around the creation of the module.
void TavrelInterface::LoadPluginCommand::InvokeCall (std::function<void()>& f)
{
    const RackControl::PreparationScope scope (preparation.get());
    f();
}

bool TavrelInterface::LoadPluginCommand::IsFinished (juce::String& message)
{
    if (! finished.load())
        return false;
    // Read only after finished is seen, because until then the worker may still be writing status.
    message = status;
    return true;
}

bool TavrelInterface::LoadPluginCommand::Poll (juce::String& message)
{
    if (owner->hostPatchPending.load() != 0)
    {
        // The host's patch rebuilds the rack anyway.
        CancelWorker (*this);
        // The command counts as done only when the thread has ended, since the thread works on the
        // preparation that the command owns.
        return ! isThreadRunning();
    }
    if (! invoked)
        Invoke();
    if (! IsFinished (message))
        return false;
    if (preparation == nullptr || status.isNotEmpty())
        return true;
    return Publish (Player());
}

// Returns true when the command has nothing left to do, installed or given up, and false to be
// polled again. A first successful pass hands the preparation over, and later ones wait for it to
// be committed or hand it over anew if the sources have changed.
bool TavrelInterface::LoadPluginCommand::Publish (RackControl& player)
{
    std::unique_lock lock (player.playerMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return false;

    auto& prep = *preparation;
    if (prep.committed.load())
        return true;

    const auto* node = FindPositionNode (player, prep.location);
    if (node == nullptr || node->hostId != prep.expectedHostId)
        return true;

    auto& engine = owner->GetEngine();
    // The engine's sample rate may have changed since run prepared the processor, which then has
    // to be prepared again for the new rate.
    if (prep.sampleRate != engine.processingSampleRate.load() && ! player.PrepareForPlayback (prep))
        return true;

    const int32_t listenerRate = engine.IsNonRealtime() ? 0 : engine.GetDedicatedInputRate();
    if (prep.listener.listener != nullptr && prep.listener.rate != listenerRate)
    {
        prep.listener.listener->DedicatedDeviceRateChanged (listenerRate);
        prep.listener.rate = listenerRate;
    }

    // A changed source revision makes the collected references stale, so the code falls through
    // and builds them and the layout again.
    if (player.GetPendingPreparation() == &prep && prep.sourceRevision == player.GetSourceRevision())
    {
        // Published and not yet installed: when no audio block ran since the last poll, install it here.
        if (player.GetBlockCounter() == prep.blockCounter)
        {
            // Tried, not waited for: if the lock is taken, a later poll looks again.
            std::unique_lock audioLock (player.audioMutex, std::try_to_lock);
            if (audioLock.owns_lock())
                player.InstallPreparedPlugin (false);
        }
        prep.blockCounter = player.GetBlockCounter();
        return prep.committed.load();
    }

    // The path is a list of child indexes, which an edit elsewhere in the layout can shift.
    if (prep.location.revision != player.GetLayoutRevision())
        prep.location = player.LocateNode (node);

    const auto& root = player.GetLayoutRoot();
    auto& copy = prep.compiledLayout.tree;
    copy.children = root.children;
    copy.hostId = root.hostId;
    copy.secondId = root.secondId;
    RackLayoutNode* place = &copy;
    // Walks down the copy by index: a path of 1, 2 ends at children[1].children[2]. The live tree
    // keeps its old module until the installation.
    for (const auto index : prep.location.path)
        place = &place->children[(size_t) index];
    place->hostId = prep.slotInfo.hostId.load();
    place->secondId = 0;
    prep.layoutChanged = player.CompileLayout (prep.compiledLayout, &prep);

    // Collects the sources in other slots that read from the table about to be replaced. The list
    // is emptied first because this part can run more than once.
    prep.sourceReferences.clear();
    if (const auto* replaced = player.GetSourceTable (prep.slot))
        for (int32_t i = 0; i < RackControl::slotCount; ++i)
        {
            const auto* table = i != prep.slot ? player.GetSourceTable (i) : nullptr;
            if (table == nullptr)
                continue;
            for (int32_t j = 0; j < SlotSourceTable::sourceCount; ++j)
                if (ReadsFrom (table->uiSide[j], *replaced))
                    prep.sourceReferences.push_back ((uint64_t) (uint32_t) i | (uint64_t) (uint32_t) j << 32);
        }

    // A request that names no module ("Remove module") installs nothing: the place is emptied.
    prep.managerFlag = prep.newProcessor != nullptr && prep.newProcessor->IsHexTracker();
    // Both values are noted before the hand-over, so that the next poll can tell whether the
    // sources changed or an audio block ran since.
    prep.sourceRevision = player.GetSourceRevision();
    prep.blockCounter = player.GetBlockCounter();
    player.SetPendingPreparation (&prep);
    return false;
}
