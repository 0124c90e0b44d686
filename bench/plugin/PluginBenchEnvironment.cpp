#include "bench/plugin/PluginBenchEnvironment.h"

#include <cstdlib>

PluginBenchEnvironment::PluginBenchEnvironment()
{
    if (std::getenv ("QUORVANE_DATA_DIR") == nullptr)
    {
        dataFolder = std::make_unique<TempFolder> ("quorvane-bench");
        setenv ("QUORVANE_DATA_DIR", dataFolder->GetFolder().getFullPathName().toRawUTF8(), 1);
    }
}

void PluginBenchEnvironment::Ensure()
{
    static PluginBenchEnvironment environment;
}
