/*
 * Resolves a stored layout position to a node of the live tree, and picks the slot a module placed
 * at such a node goes to.
 */
#include "interface/RackNodePosition.h"

namespace
{
    constexpr int32_t firstFreeSlot = 6;
    constexpr int32_t lastFreeSlot = 31;
}

const RackLayoutNode* FindPositionNode (const RackControl& player, const NodeLocation& position)
{
    // Path indices mean something only within the generation they were located in, and an empty
    // path would otherwise yield the root.
    if (position.generation != player.GetLayoutGeneration() || position.path.empty())
        return nullptr;

    const RackLayoutNode* node = &player.GetLayoutRoot();
    for (const auto index : position.path)
    {
        if (index < 0 || (size_t) index >= node->children.size())
            return nullptr;
        node = &node->children[(size_t) index];
    }
    if (! node->children.empty())
        return nullptr;

    // With an unchanged revision the path is still exact; after a change a module is searched for
    // by host id, as it may stand elsewhere.
    if (position.revision == player.GetLayoutRevision())
        return node;
    if (position.hostId != 0)
        return player.GetLayoutRoot().FindByHostId (position.hostId);
    // An empty place has no host id to search by, so it must still be at its path with the same
    // secondId.
    return node->hostId == 0 && node->secondId == position.secondId ? node : nullptr;
}

int32_t ChooseSlotForNewModule (RackControl& player, const RackLayoutNode& node)
{
    if (node.hostId != 0)
    {
        for (int32_t s = 0; s < RackControl::slotCount; ++s)
            if (player.GetSlotInfo (s).hostId.load() == node.hostId)
                return player.GetSlotInfo (s).slotIndex.load();
        return 0;
    }

    // A place kept for an unavailable module names its slot; a number that is no slot (from a damaged patch) gives
    // none.
    if (node.secondId != 0)
        return node.secondId > 0 && node.secondId < RackControl::slotCount ? node.secondId : 0;

    const auto& root = player.GetLayoutRoot();
    // Compared by address, so node must be a reference into the live tree, not a copy.
    if (! root.children.empty() && &root.children.front() == &node)
        return RackControl::trackerSlot;

    // If slot 6 is empty but some place has secondId 6, slot 7 is tried next.
    for (int32_t s = firstFreeSlot; s <= lastFreeSlot; ++s)
        if (player.GetSlotInfo (s).hostId.load() == 0 && ! root.HasSecondId (s))
            return s;
    return 0;
}
