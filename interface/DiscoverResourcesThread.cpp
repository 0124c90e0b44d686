/*
 * Scans for resource files on a worker thread and appends what it finds to shared lists, kind by
 * kind. Restart replaces the held scan, and run then goes through data folders, resource locations
 * and factory banks in a fixed order. Results are gathered locally and published with one Append
 * per search. The time budget is tested between steps, while a stop request is also polled inside
 * the folder walk and the bank checks.
 */
#include "interface/DiscoverResourcesThread.h"

#include "common/DataFolder.h"
#include "rack_api/ModuleAPI.h"
#include "common/Utf8Text.h"

#include <chrono>

namespace
{
    // The values convert to the int kind that lists.Append takes. They follow from the order, so
    // an entry inserted in the middle renumbers those after it.
    enum Kind
    {
        lua,
        sampler,
        nam,
        neuralInstruments,
        cabinet,
        reverb,
        backing,
        tuning
    };
}

DiscoverResourcesThread::DiscoverResourcesThread (ModuleAPI& moduleApi, ResourceLists& resourceLists,
                                                  SampleBankCheck sampleBankFilesExist)
    : juce::Thread ("scanforresources"),
      api (moduleApi),
      lists (resourceLists),
      bankFilesExist (std::move (sampleBankFilesExist))
{
}

DiscoverResourcesThread::~DiscoverResourcesThread()
{
    // The worker uses this object's members, so it has to end before they are destroyed.
    stopThread (stopWaitMs);
}

int64_t DiscoverResourcesThread::WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void DiscoverResourcesThread::Restart (std::unique_ptr<DiscoverResourcesThread>& held, ModuleAPI& moduleApi,
                                       ResourceLists& resourceLists, SampleBankCheck sampleBankFilesExist)
{
    auto next = std::make_unique<DiscoverResourcesThread> (moduleApi, resourceLists, std::move (sampleBankFilesExist));
    // Destroys the earlier scan, which waits for its worker. Clearing the lists must come after
    // this, or the old scan could still append to them.
    held = std::move (next);
    resourceLists.Clear();
    // Set before the thread starts because WithinBudget reads it there; left at 0, the time since
    // the clock's epoch would count as spent.
    held->startTime = WallClockMs();
    held->startThread();
}

bool DiscoverResourcesThread::WithinBudget() const
{
    // 4000 ms still passes and 4001 ms does not. A step that began in time may run on past the
    // limit.
    return ! threadShouldExit() && (double) (WallClockMs() - startTime) * 0.001 <= budgetSeconds;
}

void DiscoverResourcesThread::FindInDataFolder (int kind, const char* subPath, const char* pattern)
{
    const juce::File folder (TextFromUtf8 (ResolveDataFolder (subPath)));
    std::vector<std::string> found;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, pattern, juce::File::findFiles,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        // A huge folder must not hold up a shut-down.
        if (threadShouldExit())
            break;
        found.push_back (entry.getFile().getFullPathName().toStdString());
    }
    // After a stop, the files found so far are still published.
    lists.Append (kind, found);
}

void DiscoverResourcesThread::FindInLocation (int kind, const char* resourceName, const char* pattern)
{
    const auto location = api.CreateResourceLocation (resourceName, false);
    if (location == nullptr)
        return;
    std::vector<std::string> found;
    location->FindFiles (found, pattern, true);
    lists.Append (kind, found);
}

void DiscoverResourcesThread::AddFactoryBanks (int kind, std::initializer_list<const char*> banks)
{
    std::vector<std::string> found;
    // Calling an empty std::function throws, so it is tested first; without a check no bank is
    // listed.
    for (const char* bank : banks)
        if (! threadShouldExit() && bankFilesExist && bankFilesExist (bank))
            found.emplace_back (bank);
    lists.Append (kind, found);
}

void DiscoverResourcesThread::run()
{
    // User C++ sources compile only from the "Developer" folder: one in "Lua" could never be loaded.
    FindInDataFolder (lua, "Lua", "*.lua; *.zip");
    if (WithinBudget())
        FindInLocation (sampler, "samplebanks", "*.sfz");
    if (WithinBudget())
    {
        FindInDataFolder (sampler, "SampleBanks", "*.opensampler;*.flac");
        FindInLocation (sampler, "samplebanks", "*.opensampler");
    }
    // Outside the budget, so a slow scan of the folders above cannot hide these banks.
    AddFactoryBanks (sampler, { "/Quorvane/Clarinet.opensampler", "/Quorvane/Flute.opensampler",
                                "/Quorvane/French Horn.opensampler", "/Quorvane/French Horns.opensampler",
                                "/Quorvane/Trumpets.opensampler", "/Quorvane/Trombones.opensampler",
                                "/Quorvane/Tuba.opensampler", "/Quorvane/String Ensemble.opensampler",
                                "/Quorvane/Alto Sax.opensampler", "/Quorvane/Upright Jazz Bass.opensampler" });
    if (WithinBudget())
        AddFactoryBanks (sampler, { "/Quorvane/Cello.sfz", "/Quorvane/Bassoon.sfz" });

    const struct
    {
        int kind;
        const char* resourceName;
        const char* pattern;
    } locations[] = { { nam, "neuralampmodels", "*.nam" },
                      { cabinet, "cabinets", "*.wav" },
                      { reverb, "reverbs", "*.wav" },
                      { backing, "backingtracks", "*.mp3;*.wav" },
                      { tuning, "tunings", "*.scl;*.kbm" } };
    // The budget is tested again for each row, so when time runs out the later rows are the ones
    // lost.
    for (const auto& step : locations)
        if (WithinBudget())
            FindInLocation (step.kind, step.resourceName, step.pattern);
}
