/*
 * Rebuilds the rack layout with one module moved or removed. Prepare swaps the target pointer for
 * a position, and Poll finds that place again under playerMutex, edits a copy of the tree,
 * compiles it and adopts it under audioMutex. Poll returns false only while the player lock is
 * busy; a vanished module or place ends the command with true.
 */
#include "interface/MovePluginCommand.h"

#include "interface/RackNodePosition.h"

#include <mutex>

namespace
{
    RackLayoutNode* FindByHostId (RackLayoutNode& node, int32_t id)
    {
        return const_cast<RackLayoutNode*> (node.FindByHostId (id));
    }

    int32_t SlotOfHostId (RackControl& player, int32_t id)
    {
        // Id 0 marks an emptied node, so it must not match a slot; -1 means none, as 0 is a slot.
        if (id != 0)
            for (int32_t s = 0; s < RackControl::slotCount; ++s)
                if (player.GetSlotInfo (s).hostId.load() == id)
                    return s;
        return -1;
    }
}

void TavrelInterface::MovePluginCommand::Prepare()
{
    if (targetNode != nullptr)
        targetPosition = owner->GetPlayer().LocateNode (targetNode);
    targetNode = nullptr;
}

bool TavrelInterface::MovePluginCommand::Poll (juce::String&)
{
    auto& player = owner->GetPlayer();
    std::unique_lock lock (player.playerMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return false;

    const RackLayoutNode* target = nullptr;
    if (targetPosition.has_value() && (target = FindPositionNode (player, *targetPosition)) == nullptr)
        return true;
    if (sibling != 0)
    {
        // A place just past the sibling's last neighbour is made in the live tree, as chains grow.
        auto* parent = player.GetLayoutRootForEdit().FindParentOf (sibling);
        // With 3 children, positions 0 to 3 pass, and 3 asks for a new child.
        if (parent == nullptr || siblingPosition < 0 || (size_t) siblingPosition > parent->children.size())
            return true;
        target = &RackLayoutNode::EnsureChild (*parent, siblingPosition);
    }

    const auto& live = player.GetLayoutRoot();
    const auto* source = live.FindByHostId (hostId);
    if (source == nullptr || source == target)
        return true;

    RackLayoutNode tree = live;
    int32_t victim = SlotOfHostId (player, hostId);
    RackLayoutNode* place = nullptr;
    if (target != nullptr)
    {
        const auto located = player.LocateNode (target);
        if (! target->children.empty() || located.path.empty())
            return true;
        // The path found in the live tree leads to the same node of the copy: {1, 0} is
        // children[1].children[0].
        place = &tree;
        for (const auto index : located.path)
            place = &place->children[(size_t) index];
    }

    owner->CloseAllPluginWindows();
    // The old node is emptied first: once the new place holds the same id, this search could find
    // that one instead.
    if (auto* moved = FindByHostId (tree, hostId))
    {
        moved->hostId = 0;
        moved->secondId = 0;
    }
    if (place != nullptr)
    {
        // Read before the id is overwritten; an empty place gives -1, so no slot is cleared.
        victim = SlotOfHostId (player, place->hostId);
        place->hostId = hostId;
        place->secondId = 0;
    }

    CompiledRackLayout compiled;
    compiled.tree = std::move (tree);
    player.CompileLayout (compiled, nullptr);

    {
        const std::scoped_lock audioLock (player.audioMutex);
        if (victim >= 0)
            player.ClearSlot (victim, true);
        player.AdoptLayout (compiled);
        player.PublishSources();
    }
    // The old plan leaves with `compiled` here, after the audio thread has let go of it.
    return true;
}
