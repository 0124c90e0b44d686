#pragma once

#include "modules/effects/convolution/ConvolverProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Hands prepared processors to the audio thread without locks. The builder publishes a processor with a tag (the
// reverb's seed); at the start of a block the audio thread takes it in exchange for the processor it played, which
// goes back for release on the builder's side, since destroying a processor joins its convolver threads.
class ConvolverHandOver
{
public:
    ConvolverHandOver() = default;
    ~ConvolverHandOver();

    ConvolverHandOver (const ConvolverHandOver&) = delete;
    ConvolverHandOver& operator= (const ConvolverHandOver&) = delete;

    // Not on the audio thread. A processor still waiting is displaced and released, as is whatever the audio thread
    // gave back.
    void Publish (std::shared_ptr<ConvolverProcessor> processor, uint64_t tag);

    // Audio thread: when a processor waits, swaps it into current, sets tag and answers true. Neither allocates nor
    // frees; the processor it displaces waits for Collect.
    bool Take (std::shared_ptr<ConvolverProcessor>& current, uint64_t& tag) noexcept;

    // Not on the audio thread: releases what the audio thread gave back.
    void Collect();

private:
    struct Entry
    {
        std::shared_ptr<ConvolverProcessor> processor;
        uint64_t tag = 0;
    };

    std::atomic<Entry*> pending { nullptr };
    std::atomic<Entry*> returned { nullptr };
};
