#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>

// Process-wide store of performance counters; a counter that ran prints its statistics when it is deleted.
class PerformanceCounterRegistry
{
public:
    static juce::PerformanceCounter& Get (intptr_t key, const juce::String& name, int runsPerPrintout = 100);
    static void Clear();
    static size_t Size();

private:
    static std::map<intptr_t, std::unique_ptr<juce::PerformanceCounter>>& Counters();
};
