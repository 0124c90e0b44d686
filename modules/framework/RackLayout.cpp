/*
 * Moves and exchanges compiled layouts; a moved-from layout ends up empty, with -1 as its splitter
 * chain.
 */
#include "modules/framework/RackLayout.h"

#include <utility>

CompiledRackLayout& CompiledRackLayout::operator= (CompiledRackLayout&& other) noexcept
{
    if (this != &other)
    {
        tree = std::move (other.tree);
        trackSplitterChain = std::exchange (other.trackSplitterChain, -1);
        plans = std::move (other.plans);
        // A move only promises a valid source, so tree and plans are reset explicitly.
        other.tree = {};
        other.plans.clear();
    }
    return *this;
}

void CompiledRackLayout::Swap (CompiledRackLayout& other) noexcept
{
    std::swap (tree, other.tree);
    std::swap (trackSplitterChain, other.trackSplitterChain);
    std::swap (plans, other.plans);
}
