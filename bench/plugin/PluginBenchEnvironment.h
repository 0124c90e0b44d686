#pragma once

// What a benchmark that runs the plug-in needs first: a fresh data folder unless QUORVANE_DATA_DIR names one, so no
// preference of the machine changes the figures. The plug-in benchmarks' own main runs them on the message thread.
class PluginBenchEnvironment
{
public:
    // Sets it up once per process.
    static void Ensure();
};
