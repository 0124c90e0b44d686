/*
 * Walks and edits the rack's layout tree by recursion, a node before its children. The searches
 * return pointers into the children vectors that InsertChild and EnsureChild grow, so a pointer
 * held across a growth lasts only while the reserved room does.
 */
#include "rack_api/RackLayoutNode.h"

#include <algorithm>

void RackLayoutNode::CopyHostIds (RackLayoutNode& destination, const RackLayoutNode& source)
{
    const size_t n = std::min (source.children.size(), destination.children.size());
    for (size_t i = 0; i < n; ++i)
    {
        const auto& from = source.children[i];
        auto& to = destination.children[i];
        // The source decides what a leaf is, so the ids of its inner nodes are not copied. Where
        // the destination has no children to pair with, nothing changes.
        if (! from.children.empty())
            CopyHostIds (to, from);
        else if (to.hostId != from.hostId || to.secondId != from.secondId)
        {
            to.hostId = from.hostId;
            to.secondId = from.secondId;
        }
    }
}

const RackLayoutNode* RackLayoutNode::FindByHostId (int32_t id) const
{
    if (hostId == id)
        return this;
    for (const auto& child : children)
        if (const auto* found = child.FindByHostId (id))
            return found;
    return nullptr;
}

RackLayoutNode* RackLayoutNode::FindParentOf (int32_t id)
{
    for (auto& child : children)
    {
        if (child.hostId == id)
            return this;
        if (auto* found = child.FindParentOf (id))
            return found;
    }
    return nullptr;
}

bool RackLayoutNode::HasSecondId (int32_t id) const
{
    if (secondId == id)
        return true;
    for (const auto& child : children)
        if (child.HasSecondId (id))
            return true;
    return false;
}

namespace
{
    RackLayoutNode NewLayoutNode()
    {
        RackLayoutNode node;
        node.children.reserve (8);
        return node;
    }
}

RackLayoutNode& RackLayoutNode::InsertChild (RackLayoutNode& parent, int32_t index)
{
    if (index < 0 || (size_t) index >= parent.children.size())
    {
        parent.children.push_back (NewLayoutNode());
        return parent.children.back();
    }
    // Later siblings move up one place, so a reference taken to one of them before no longer
    // refers to it.
    return *parent.children.insert (parent.children.begin() + index, NewLayoutNode());
}

RackLayoutNode& RackLayoutNode::EnsureChild (RackLayoutNode& parent, int32_t index)
{
    // A negative index counts as 0 here, whereas InsertChild appends for one.
    while (parent.children.size() <= (size_t) std::max (index, 0))
        parent.children.push_back (NewLayoutNode());
    return parent.children[(size_t) std::max (index, 0)];
}
