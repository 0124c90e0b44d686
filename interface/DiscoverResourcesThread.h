#pragma once

#include "interface/ResourceLists.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ModuleAPI;

// Looks for the resource files the browser and the modules offer by kind, on its own thread, and publishes what it
// finds step by step into the resource lists. Steps past a 4-second budget from the start are skipped, except the
// data folder's scripts and the factory instruments.
class DiscoverResourcesThread : public juce::Thread
{
public:
    // True when the sample bank's description loads and every sample file it names exists.
    using SampleBankCheck = std::function<bool (const std::string& bankPath)>;

    static constexpr double budgetSeconds = 4.0;
    static constexpr int stopWaitMs = 10000;

    DiscoverResourcesThread (ModuleAPI& moduleApi, ResourceLists& resourceLists, SampleBankCheck sampleBankFilesExist);
    // Asks a running scan to stop and waits for it.
    ~DiscoverResourcesThread() override;

    static int64_t WallClockMs();

    // Message thread: stops and deletes the held scan, clears the lists and starts a new scan in its place.
    static void Restart (std::unique_ptr<DiscoverResourcesThread>& held, ModuleAPI& moduleApi,
                         ResourceLists& resourceLists, SampleBankCheck sampleBankFilesExist);

    int64_t startTime = 0;

private:
    void run() override;
    bool WithinBudget() const;
    void FindInDataFolder (int kind, const char* subPath, const char* pattern);
    void FindInLocation (int kind, const char* resourceName, const char* pattern);
    void AddFactoryBanks (int kind, std::initializer_list<const char*> banks);

    ModuleAPI& api;
    ResourceLists& lists;
    SampleBankCheck bankFilesExist;
};
