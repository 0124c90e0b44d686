/*
 * Keeps one counter per key in a single map, made at first use and not locked.
 */
#include "shell/platform/PerformanceCounterRegistry.h"

std::map<intptr_t, std::unique_ptr<juce::PerformanceCounter>>& PerformanceCounterRegistry::Counters()
{
    static std::map<intptr_t, std::unique_ptr<juce::PerformanceCounter>> counters;
    return counters;
}

// Name and run count matter only when the key is new; the reference holds until Clear.
juce::PerformanceCounter& PerformanceCounterRegistry::Get (intptr_t key, const juce::String& name, int runsPerPrintout)
{
    auto& slot = Counters()[key];
    if (slot == nullptr)
        slot = std::make_unique<juce::PerformanceCounter> (name, runsPerPrintout);
    return *slot;
}

void PerformanceCounterRegistry::Clear()
{
    Counters().clear();
}

size_t PerformanceCounterRegistry::Size()
{
    return Counters().size();
}
