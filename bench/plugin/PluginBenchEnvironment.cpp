#include "bench/plugin/PluginBenchEnvironment.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

void PluginBenchEnvironment::Ensure()
{
    static std::unique_ptr<TempFolder> dataFolder;
    if (dataFolder == nullptr && std::getenv ("QUORVANE_DATA_DIR") == nullptr)
    {
        dataFolder = std::make_unique<TempFolder> ("quorvane-bench");
        setenv ("QUORVANE_DATA_DIR", dataFolder->GetFolder().getFullPathName().toRawUTF8(), 1);
    }
}

// JUCE lives exactly as long as the benchmarks: shutting it down from a static destructor would meet its own
// statics already gone.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Unloaded plug-ins finish their deferred teardown on the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    return 0;
}
