#pragma once

#include "shell/Ryn2AudioProcessor.h"
#include "tests/support/MessagePump.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <vector>

// Every patch under examples/, in a fixed order.
inline std::vector<juce::File> ExamplePatches()
{
    std::vector<juce::File> patches;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (QUORVANE_EXAMPLE_PATCHES), true, "*.patch"))
        patches.push_back (entry.getFile());
    std::sort (patches.begin(), patches.end());
    return patches;
}

inline juce::String ExamplePatchName (const juce::File& patch)
{
    return patch.getRelativePathFrom (juce::File (QUORVANE_EXAMPLE_PATCHES));
}

// Gives the processor a patch's state chunk as a host does and waits until the rack has built it.
inline bool LoadExamplePatch (Ryn2AudioProcessor& processor, const juce::MemoryBlock& chunk, bool offline,
                              double rate, int hostBlock)
{
    processor.setNonRealtime (offline);
    processor.setRateAndBufferSizeDetails (rate, hostBlock);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    processor.prepareToPlay (rate, hostBlock);
    auto& tavrel = processor.GetInterface();
    return PumpMessagesUntil ([&] { return ! tavrel.HasCommands() && tavrel.hostPatchPending.load() == 0; }, 30000);
}
