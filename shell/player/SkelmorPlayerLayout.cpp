/*
 * Turns the rack tree into per-chain processing plans and swaps those plans, the tree and prepared
 * plug-ins into the running player. CompileLayout resolves host ids to slots and orders each chain
 * by Rank. SetLayout replaces the whole tree, while InstallPreparedPlugin commits one slot's
 * plug-in together with its sources and plan. Between LocateNode and the install, three counters
 * tell whether a preparation still fits: layoutGeneration for a new tree, layoutRevision for host
 * ids changed within it, and sourceRevision for modulation records. Locks nest with playerMutex
 * outermost, and the install only tries its locks, so it gives up rather than waits.
 */
#include "shell/player/SkelmorPlayer.h"

#include "shell/engine/SkelmorEngine.h"
#include "rack_api/ModuleAPI.h"

#include <algorithm>
#include <mutex>

namespace
{
    // One chain child as resolved for sorting. childIndex remembers its position in the tree,
    // because the records are reordered while the tree nodes stay where they are.
    struct MemberRecord
    {
        int32_t hostId = 0;
        int32_t slot = 0;
        ProcessorCapabilities capabilities;
        uint8_t optionA = 0;
        int32_t childIndex = 0;
        bool present = false;
    };

    // Filled by the first pass over a chain and complete before the first Rank call, so ampSeen
    // means an amp anywhere in the chain, not just ahead of the record being ranked.
    struct ChainFlags
    {
        bool plainEnds = false;    // no audio-device input, parallel, and the amp flag
        bool ordersAudio = false;  // no audio-device input and parallel, or an amp seen
        bool ampSeen = false;
        int32_t ampIndex = 0;
    };

    // Sort key within a chain, lower first; the tests run in order and the first match wins.
    // Records of equal rank keep their tree order because the caller sorts stably. With both flags
    // off, whatever the first tests don't claim gets 8 and so stays in the order it had.
    int Rank (const MemberRecord& record, const ChainFlags& flags)
    {
        const auto& c = record.capabilities;
        if (c.role == 3)
            return 0;
        if (c.pitchClass == 2)
            return 1;
        if (c.pitchClass == 1 && (flags.plainEnds || c.stringFlag != 0))
            return 1;
        if (c.role == 4)
            return 4;
        // A record with optionA set skips this block and falls through to the audio ranks below.
        if (flags.plainEnds && record.optionA == 0)
        {
            if (! flags.ampSeen && (c.noteClass == 1 || c.noteClass == 2) && c.audioClass == 2)
                return 2;
            if (c.noteClass == 2)
            {
                // Example with an amp at child 2: a noteClass 2, audioClass 2 record at child 1
                // ranks 3 and goes before the amp's 4, while the same record at child 3 ranks 5
                // and stays after it.
                if (! flags.ampSeen || c.audioClass == 0 || record.childIndex < flags.ampIndex)
                    return 3;
                if (c.audioClass == 2)
                    return 5;
            }
        }
        if (flags.ordersAudio && c.audioClass == 2)
            return 6;
        if (flags.ordersAudio && c.audioClass == 1)
            return 7;
        return 8;
    }

    // Tests whether a pointer falls in the table's UI-side array. Integers are compared because
    // ordering pointers from unrelated arrays has no specified result. The end is exclusive, so
    // one past the last record is outside.
    bool LiesIn (const ModulationSource* pointer, const SlotSourceTable& table)
    {
        const auto address = reinterpret_cast<uintptr_t> (pointer);
        const auto base = reinterpret_cast<uintptr_t> (table.uiSide);
        return pointer != nullptr && address >= base && address < base + sizeof (table.uiSide);
    }

    // Cuts a record's links into the owner's sources: a cable into it becomes the default source, child links into
    // it become null. True when the record changed.
    bool CutLinksInto (ModulationSource& record, const SlotSourceTable& owner)
    {
        if (record.kind == ModulationSource::Cable && LiesIn (record.target, owner))
        {
            // The whole record is reset, which drops its child links too, so the loop below has
            // nothing left to do for it.
            record = ModulationSource {};
            return true;
        }
        bool cut = false;
        for (auto*& input : record.inputs)
            if (LiesIn (input, owner))
            {
                input = nullptr;
                cut = true;
            }
        return cut;
    }

    // Depth-first search by node address, not by host id, since several empty nodes can share id
    // 0. On success path holds the child index at each level, for example {1, 0} for the first
    // child of the second chain. The starting node itself gives true with nothing added.
    bool FindPath (const RackLayoutNode& node, const RackLayoutNode* wanted, std::vector<int32_t>& path)
    {
        if (&node == wanted)
            return true;
        for (size_t i = 0; i < node.children.size(); ++i)
        {
            path.push_back ((int32_t) i);
            if (FindPath (node.children[i], wanted, path))
                return true;
            // Undoes this step so that a failed branch leaves no index behind.
            path.pop_back();
        }
        return false;
    }
}

// Fills layout.plans with one plan per chain and writes the resulting order back into layout.tree.
// Returns true when a host id or second id in the tree changed. With a preparation, the plan is
// made as if its plug-in were already in its slot.
bool SkelmorPlayer::CompileLayout (CompiledRackLayout& layout, const PluginPreparation* preparation) const
{
    const auto resolve = [&] (int32_t hostId) {
        MemberRecord record;
        record.hostId = hostId;
        if (hostId == 0)
            return record;
        // The preparation is asked before the slots, so the incoming processor's capabilities are
        // used instead of those of the one still installed.
        if (preparation != nullptr && hostId == preparation->slotInfo.hostId.load())
        {
            record.present = true;
            record.slot = preparation->slot;
            if (preparation->newProcessor != nullptr)
                record.capabilities = preparation->newProcessor->GetCapabilities();
            record.optionA = preparation->slotInfo.optionA;
            return record;
        }
        for (int32_t slot = 0; slot < slotCount; ++slot)
            if (slotInfos[(size_t) slot].hostId.load() == hostId)
            {
                record.present = true;
                record.slot = slot;
                record.capabilities = managers[(size_t) slot].QueryCapabilities();
                record.optionA = slotInfos[(size_t) slot].optionA;
                break;
            }
        return record;
    };

    auto& tree = layout.tree;
    bool rewritten = false;

    // Cleared when the first chain node itself, not one of its members, resolves to role 4. That
    // turns plainEnds off for each chain of the layout.
    bool ampFlag = true;
    if (! tree.children.empty() && tree.children.front().hostId != 0)
        if (const auto first = resolve (tree.children.front().hostId); first.present && first.capabilities.role == 4)
            ampFlag = false;

    layout.plans.clear();
    layout.plans.resize (tree.children.size());
    layout.trackSplitterChain = -1;
    int32_t planned = 0;

    std::vector<MemberRecord> records;
    std::vector<ChainMember> side;
    std::vector<int32_t> kept;

    for (size_t c = 0; c < tree.children.size(); ++c)
    {
        auto& chain = tree.children[c];
        auto& plan = layout.plans[c];
        records.clear();
        side.clear();
        kept.clear();
        ChainFlags flags;
        bool splitter = false;

        for (size_t m = 0; m < chain.children.size(); ++m)
        {
            const auto& child = chain.children[m];
            // Either test ends the scan of this chain at once. It runs before the secondId skip
            // below, so a secondId of 40 marks the chain while one of 39 merely leaves the child
            // out.
            if (child.secondId > 39)
            {
                splitter = true;
                break;
            }
            auto record = resolve (child.hostId);
            record.childIndex = (int32_t) m;
            if (record.present && record.slot > 39)
            {
                splitter = true;
                break;
            }
            // Such a child is in neither records nor kept, so it gets no plan entry and its tree
            // node stays untouched.
            if (child.secondId != 0)
                continue;
            if (! record.present)
            {
                // Kept as a placeholder with its child index, so that the later pass can clear the
                // stale host id from the tree.
                records.push_back ({ 0, 0, {}, 0, (int32_t) m, false });
                continue;
            }
            const auto& capabilities = record.capabilities;
            if (capabilities.role == 1 || capabilities.role == 2)
            {
                // Roles 1 and 2 bypass the ranking and keep their tree position. They join the
                // plan after the leading inputs, in tree order.
                side.push_back ({ record.slot, capabilities });
                if (capabilities.role == 2)
                    plan.kind = ChainPlan::masterOnPairs;
                continue;
            }
            plan.optionA |= record.optionA;
            if (capabilities.role == 4 && ! flags.ampSeen)
            {
                flags.ampSeen = true;
                flags.ampIndex = (int32_t) m;
            }
            records.push_back (record);
        }
        if (splitter)
            layout.trackSplitterChain = (int32_t) c;

        // A skipped chain keeps an empty member list and doesn't count towards planned. When
        // several chains hold a splitter, trackSplitterChain ends up as the last of them.
        if (chain.children.empty() || splitter)
            continue;

        // planned counts the chains compiled so far, so this applies to the fourth one alone, and
        // only if no role 2 member has already changed its kind.
        if (planned == 3 && plan.kind == ChainPlan::parallel)
            plan.kind = ChainPlan::masterOnSum;

        std::stable_partition (records.begin(), records.end(),
                               [] (const MemberRecord& r) { return r.present && r.capabilities.role == 3; });

        for (const auto& record : records)
        {
            auto& child = chain.children[(size_t) record.childIndex];
            if (! record.present)
            {
                // A node that is already empty isn't counted as a change, so compiling a clean
                // tree again doesn't report a rewrite.
                if (child.hostId != 0)
                {
                    child.hostId = 0;
                    child.secondId = 0;
                    rewritten = true;
                }
            }
            else
                kept.push_back (record.childIndex);
        }
        std::erase_if (records, [] (const MemberRecord& r) { return ! r.present; });
        // The partition above may have moved inputs forward, so the positions are put back in
        // ascending order. After the erase, kept and records have equal length.
        std::sort (kept.begin(), kept.end());

        const bool hasInput = std::any_of (records.begin(), records.end(),
                                           [] (const MemberRecord& r) { return r.capabilities.role == 3; });
        // Must follow the steps that settle plan.kind, and precede the sort, whose comparator
        // reads both flags.
        flags.plainEnds = ! hasInput && plan.kind == ChainPlan::parallel && ampFlag;
        flags.ordersAudio = (! hasInput && plan.kind == ChainPlan::parallel) || flags.ampSeen;

        std::stable_sort (records.begin(), records.end(), [&flags] (const MemberRecord& a, const MemberRecord& b) {
            return Rank (a, flags) < Rank (b, flags);
        });

        const auto firstOptionA = std::find_if (records.begin(), records.end(),
                                                [] (const MemberRecord& r) { return r.optionA != 0; });
        // From the first record with optionA onwards, those with stringFlag 1 move ahead
        // regardless of rank; records before that point don't move. For A, B (optionA), C, D
        // (stringFlag 1) the result is A, D, B, C.
        std::stable_partition (firstOptionA, records.end(),
                               [] (const MemberRecord& r) { return r.capabilities.stringFlag == 1; });

        plan.members.clear();
        auto rest = records.begin();
        // Only the leading run of role 3 goes in before the side members; everything after that
        // run follows them.
        for (; rest != records.end() && rest->capabilities.role == 3; ++rest)
            plan.members.push_back ({ rest->slot, rest->capabilities });
        plan.members.insert (plan.members.end(), side.begin(), side.end());
        for (; rest != records.end(); ++rest)
        {
            plan.members.push_back ({ rest->slot, rest->capabilities });
            // With several pitchClass 2 members the last one in plan order sets the slot.
            if (rest->capabilities.pitchClass == 2)
                plan.pitchSlot = rest->slot;
        }

        ++planned;
        // Writes the sorted ids into the positions the present records came from. If children 0, 1
        // and 2 are an effect, a missing plug-in and an input, kept is {0, 2}: child 0 receives
        // the input, child 2 the effect, and child 1 stays empty.
        for (size_t k = 0; k < kept.size() && k < records.size(); ++k)
        {
            auto& child = chain.children[(size_t) kept[k]];
            if (child.hostId != records[k].hostId || child.secondId != 0)
            {
                child.hostId = records[k].hostId;
                child.secondId = 0;
                rewritten = true;
            }
        }
    }
    return rewritten;
}

// Copies and compiles the new tree before taking audioMutex, so that lock covers only two swaps
// and a counter. CompileLayout's result can be ignored because its rewrites are already in
// next.tree, from which the root is copied.
void SkelmorPlayer::SetLayout (const RackLayoutNode& layout)
{
    const std::scoped_lock playerLock (playerMutex);
    CompiledRackLayout next;
    next.tree.children.reserve (std::max<size_t> (8, layout.children.size()));
    next.tree.children = layout.children;
    next.tree.hostId = layout.hostId;
    next.tree.secondId = layout.secondId;
    CompileLayout (next, nullptr);

    RackLayoutNode root = next.tree;
    {
        const std::scoped_lock audioLock (audioMutex);
        std::swap (layoutRoot, root);
        compiledLayout.Swap (next);
        // Paths recorded against the old tree may point at other nodes now; ValidatePreparation
        // turns them down by this number.
        layoutGeneration.fetch_add (1);
    }
    // The old tree and plan are freed here, after the audio thread has let go of them.
}

// Records where a node is as a path of indices, which can be checked later even if the tree has
// been replaced, unlike the pointer. When the player is locked, the node is null, not found or the
// root itself, the caller gets a default location.
NodeLocation SkelmorPlayer::LocateNode (const RackLayoutNode* node)
{
    NodeLocation location;
    std::unique_lock playerLock (playerMutex, std::try_to_lock);
    if (! playerLock.owns_lock() || node == nullptr)
        return location;

    std::vector<int32_t> path;
    if (FindPath (layoutRoot, node, path) && ! path.empty())
    {
        location.generation = layoutGeneration.load();
        location.revision = layoutRevision;
        location.hostId = node->hostId;
        location.secondId = node->secondId;
        location.path = std::move (path);
    }
    return location;
}

// Empties a slot and, if asked, also its modulation sources. Links from other slots' records into
// this table are cut as well, so none keeps pointing at a record that has been reset.
void SkelmorPlayer::ClearSlot (int32_t slot, bool resetSources)
{
    if (slot < 0 || slot >= slotCount)
        return;
    const std::scoped_lock playerLock (playerMutex);

    if (resetSources)
    {
        const std::scoped_lock editLock (sourceEditMutex);
        if (auto* owner = sourceTablePointers[(size_t) slot].load())
        {
            for (int32_t other = 0; other < slotCount; ++other)
                if (auto* table = sourceTablePointers[(size_t) other].load())
                    for (auto& record : table->uiSide)
                        CutLinksInto (record, *owner);
            // Preparations made before this edit now fail ValidatePreparation.
            ++sourceRevision;
            std::fill (std::begin (owner->uiSide), std::end (owner->uiSide), ModulationSource {});
        }
    }

    slotInfos[(size_t) slot].Clear();
    managers[(size_t) slot].SetProcessor (nullptr);
}

// Takes over a compiled layout for the same tree shape, so the generation stays and only the
// revisions move on. The replaced plan goes back to the caller in compiled. No lock is taken here,
// though the other methods touch this state under playerMutex.
void SkelmorPlayer::AdoptLayout (CompiledRackLayout& compiled)
{
    RackLayoutNode::CopyHostIds (layoutRoot, compiled.tree);
    compiledLayout.Swap (compiled);
    ++layoutRevision;
    ++sourceRevision;
}

// Decides whether a preparation still matches the player. Any change of sources, sample rate or
// tree since it was made refuses it; changed host ids alone are tolerated if the target can still
// be identified. Reads layoutRoot, so the player must be locked, as InstallPreparedPlugin does.
bool SkelmorPlayer::ValidatePreparation (const PluginPreparation& preparation) const
{
    const auto& location = preparation.location;
    if (preparation.sourceRevision != sourceRevision
        || preparation.sampleRate != playerEngine->processingSampleRate.load()
        || location.generation != layoutGeneration.load() || location.path.empty())
        return false;

    const RackLayoutNode* node = &layoutRoot;
    for (const auto index : location.path)
    {
        if (index < 0 || (size_t) index >= node->children.size())
            return false;
        node = &node->children[(size_t) index];
    }
    // Only a leaf can receive a plug-in.
    if (! node->children.empty())
        return false;

    const RackLayoutNode* target = node;
    // Ids may have moved between nodes since the location was taken. If host id 7 was at {1, 0}
    // and a sort moved it to {1, 2}, it is found again by id. An empty position has no id to
    // search for, so it must still be empty with the same second id.
    if (location.revision != layoutRevision)
    {
        if (location.hostId == 0)
        {
            if (node->hostId != 0 || node->secondId != location.secondId)
                return false;
        }
        else if ((target = layoutRoot.FindByHostId (location.hostId)) == nullptr)
            return false;
    }
    return target->hostId == preparation.expectedHostId;
}

// Once this returns, no install is using the preparation, so its owner may dispose of it.
void SkelmorPlayer::WithdrawPreparation (PluginPreparation* preparation)
{
    // Every install holds the install mutex throughout and only tries the locks it needs inside it.
    const std::scoped_lock lock (installMutex);
    // Clears the pointer only if it still names this preparation; a different one stays pending.
    pendingPreparation.compare_exchange_strong (preparation, nullptr);
}

// Commits the pending preparation in one go or not at all. Each early return comes before the
// first change and leaves the preparation pending, so a later call can try again.
void SkelmorPlayer::InstallPreparedPlugin (bool onAudioThread)
{
    if (pendingPreparation.load() == nullptr)
        return;
    std::unique_lock playerLock (playerMutex, std::try_to_lock);
    if (! playerLock.owns_lock())
        return;
    std::unique_lock installLock (installMutex, std::try_to_lock);
    if (! installLock.owns_lock())
        return;
    // Loaded again because the preparation may have been withdrawn between the unlocked check
    // above and taking installMutex.
    auto* preparation = pendingPreparation.load();
    if (preparation == nullptr || ! ValidatePreparation (*preparation))
        return;

    std::unique_lock sourceLock (sourceMutex, std::try_to_lock);
    if (! sourceLock.owns_lock())
        return;
    std::unique_lock prepareLock (prepareMutex, std::try_to_lock);
    if (! prepareLock.owns_lock())
        return;
    // The commit rewrites UI-side records of other slots.
    std::unique_lock editLock (sourceEditMutex, std::try_to_lock);
    if (! editLock.owns_lock())
        return;

    const int32_t slot = preparation->slot;
    if (slot < 0 || slot >= slotCount || preparation->newSourceTable == nullptr)
        return;
    const auto slotLock = managers[(size_t) slot].TryLockProcessor();
    if (! slotLock.owns_lock())
        return;
    // The last step that can refuse. Everything below changes player state and has no way back, so
    // new checks belong above this line.
    if (! playerEngine->CommitPreparedListener (preparation->listener, slot))
        return;

    if (preparation->applyInstrument && moduleApi != nullptr)
        moduleApi->SetInstrument (preparation->instrument);
    if (preparation->applyInputChannel)
        inputChannel.store (preparation->inputChannel);

    // Cuts links into the outgoing table before it is swapped out, while its address range is
    // still at hand. Each reference packs the slot in the low 32 bits and the record in the high
    // 32: 0x0000000500000002 means record 5 of slot 2.
    if (const auto* oldTable = sourceTables[(size_t) slot].get())
        for (const auto reference : preparation->sourceReferences)
        {
            const auto referencingSlot = (int32_t) (uint32_t) (reference & 0xffffffffu);
            const auto record = (int32_t) (uint32_t) (reference >> 32);
            if (referencingSlot < 0 || referencingSlot >= slotCount || record < 0
                || record >= SlotSourceTable::sourceCount)
                continue;
            auto* table = sourceTablePointers[(size_t) referencingSlot].load();
            // References may be outdated; a record that no longer links into the old table isn't
            // published again.
            if (table == nullptr || ! CutLinksInto (table->uiSide[record], *oldTable))
                continue;
            PublishRecord (referencingSlot, record, table->uiSide[record]);
            changedSources[(size_t) referencingSlot].set ((size_t) record);
            changesPending.store (true);
        }

    // The old table moves into the preparation instead of being destroyed here, possibly on the
    // audio thread.
    sourceTables[(size_t) slot].swap (preparation->newSourceTable);
    auto* newTable = sourceTables[(size_t) slot].get();
    sourceTablePointers[(size_t) slot].store (newTable);
    PublishSet (slot, newTable->uiSide);
    MarkAllChanged (slot);
    ApplySourceChanges();

    preparation->replacedProcessor = managers[(size_t) slot].ExchangeProcessor (preparation->newProcessor,
                                                                              preparation->managerFlag);
    if (preparation->replacedProcessor != nullptr)
        preparation->replacedProcessor->SlotReplaced (onAudioThread);

    auto& info = slotInfos[(size_t) slot];
    auto& incoming = preparation->slotInfo;
    // Swapped rather than assigned, so the old values leave with the preparation and aren't
    // released here.
    std::swap (info.name, incoming.name);
    std::swap (info.panelSize, incoming.panelSize);
    std::swap (info.lastDatum, incoming.lastDatum);
    info.optionA = incoming.optionA;
    info.optionB = incoming.optionB;
    info.prepareOnMessageThread = incoming.prepareOnMessageThread;
    info.busy.store (false);
    info.slotIndex.store (incoming.slotIndex.load());
    info.hostId.store (incoming.hostId.load());

    RackLayoutNode::CopyHostIds (layoutRoot, preparation->compiledLayout.tree);
    // The old plan leaves with the preparation and is freed where the interface disposes of it.
    compiledLayout.Swap (preparation->compiledLayout);

    if (preparation->layoutChanged)
        ++layoutRevision;
    ++sourceRevision;
    // Set before the pending pointer is cleared, so whoever sees the pointer gone can already read
    // the outcome. The preparation isn't touched after that.
    preparation->committed.store (true);
    pendingPreparation.store (nullptr);
}
