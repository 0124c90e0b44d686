#pragma once

#include <cstdint>
#include <vector>

// The rack's wiring as the interface sees it: the root's children are the chains, a chain's children its members,
// and a member names its slot through the module's host id. Copying copies the whole subtree.
struct RackLayoutNode
{
    // For every leaf of source, the leaf at the same place in destination takes its host id and second id;
    // children of source beyond destination's are ignored.
    static void CopyHostIds (RackLayoutNode& destination, const RackLayoutNode& source);

    // The first node with the host id, the node itself first, then each child's subtree in order.
    const RackLayoutNode* FindByHostId (int32_t id) const;

    // A new empty node at index (appended when index is at or past the end). New nodes reserve room for 8
    // children, so references to siblings stay valid while a rebuild adds up to 8 of them.
    static RackLayoutNode& InsertChild (RackLayoutNode& parent, int32_t index);
    // The child at index, made to exist with empty nodes filling any gap.
    static RackLayoutNode& EnsureChild (RackLayoutNode& parent, int32_t index);
    // The first node, depth first, one of whose children has the host id; the node's own host id is not tested.
    RackLayoutNode* FindParentOf (int32_t id);
    const RackLayoutNode* FindParentOf (int32_t id) const { return const_cast<RackLayoutNode*> (this)->FindParentOf (id); }
    // Whether the node or any node below it carries the second id.
    bool HasSecondId (int32_t id) const;

    std::vector<RackLayoutNode> children;
    int32_t hostId = 0;
    // An unavailable module kept verbatim in the patch; 0 for none.
    int32_t secondId = 0;
};
