/*
 * Two atomic slots carry heap entries between the threads: Publish fills pending, Take moves the
 * entry on to returned, and Collect deletes it there.
 */
#include "modules/effects/convolution/ConvolverHandOver.h"

#include <utility>

ConvolverHandOver::~ConvolverHandOver()
{
    delete pending.exchange (nullptr);
    delete returned.exchange (nullptr);
}

void ConvolverHandOver::Publish (std::shared_ptr<ConvolverProcessor> processor, uint64_t tag)
{
    auto* entry = new Entry { std::move (processor), tag };
    delete pending.exchange (entry, std::memory_order_acq_rel);
    // Emptying returned also unblocks Take, which refuses to swap while that slot is full.
    Collect();
}

bool ConvolverHandOver::Take (std::shared_ptr<ConvolverProcessor>& current, uint64_t& tag) noexcept
{
    // The slot for the displaced processor must be free, so that nothing is ever released here.
    if (returned.load (std::memory_order_acquire) != nullptr)
        return false;
    Entry* entry = pending.exchange (nullptr, std::memory_order_acq_rel);
    if (entry == nullptr)
        return false;
    // The entry now holds the displaced processor and carries it back without a new allocation.
    current.swap (entry->processor);
    tag = entry->tag;
    returned.store (entry, std::memory_order_release);
    return true;
}

void ConvolverHandOver::Collect()
{
    delete returned.exchange (nullptr, std::memory_order_acq_rel);
}
