#pragma once

#include "tests/support/TempFolder.h"

#include <juce_events/juce_events.h>

// What a benchmark that runs the plug-in needs first: JUCE, with the calling thread as the message thread, and a
// fresh data folder unless QUORVANE_DATA_DIR names one, so no preference of the machine changes the figures.
class PluginBenchEnvironment
{
public:
    // Sets it up once per process, on the thread the benchmarks run on.
    static void Ensure();

private:
    PluginBenchEnvironment();

    std::unique_ptr<TempFolder> dataFolder;
    juce::ScopedJuceInitialiser_GUI juce;
};
