#pragma once

#include "modules/framework/VSTHostProcessor.h"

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
    // Whether the node or any node below it carries the second id.
    bool HasSecondId (int32_t id) const;

    std::vector<RackLayoutNode> children;
    int32_t hostId = 0;
    // An unavailable module kept verbatim in the patch; 0 for none.
    int32_t secondId = 0;
};

// One member of a chain plan: its slot and what its processor declared about itself.
struct ChainMember
{
    int32_t slot = 0;
    ProcessorCapabilities capabilities;
};

// The order in which one chain runs, and how the output stage feeds it.
struct ChainPlan
{
    enum Kind : int32_t { parallel = 0, masterOnSum = 1, masterOnPairs = 2 };

    std::vector<ChainMember> members;
    int32_t kind = parallel;
    uint8_t optionA = 0;
    int32_t pitchSlot = 0;
};

// The plan the output stage runs: the (possibly rewritten) tree and one plan per top-level node.
struct CompiledRackLayout
{
    CompiledRackLayout() = default;
    CompiledRackLayout (CompiledRackLayout&& other) noexcept { *this = std::move (other); }
    CompiledRackLayout& operator= (CompiledRackLayout&& other) noexcept;
    CompiledRackLayout (const CompiledRackLayout&) = delete;
    CompiledRackLayout& operator= (const CompiledRackLayout&) = delete;

    void Swap (CompiledRackLayout& other) noexcept;

    RackLayoutNode tree;
    int32_t trackSplitterChain = -1;
    std::vector<ChainPlan> plans;
};

// Where a node of the layout root was when it was located.
struct NodeLocation
{
    uint64_t generation = 0;
    uint64_t revision = 0;
    int32_t hostId = 0;
    int32_t secondId = 0;
    std::vector<int32_t> path;
};
