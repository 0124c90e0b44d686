#pragma once

#include "rack_api/RackLayoutNode.h"
#include "modules/framework/VSTHostProcessor.h"

#include <cstdint>
#include <vector>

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
