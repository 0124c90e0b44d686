/*
 * Runs the wind tracker's core over a recording, block by block, and gathers the voices of every
 * full block into a note list. The core is configured once from the settings before the first
 * block, with brightness and bend trigger written again ahead of each one.
 */
#include "tools/track_offline/WindTrackerRun.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/wind/Flosk3Module.h"
#include "trackers/wind/Tavrel32Core.h"

#include <algorithm>
#include <memory>

std::vector<TrackedNote> RunWindTracker (const std::vector<float>& samples, int32_t sampleRate,
                                         const WindTrackerSettings& settings)
{
    constexpr size_t block = 128;
    // This check comes before the rate configures the core and divides the block times below.
    if (sampleRate <= 0)
        return {};
    OfflineModuleAPI api;
    auto core = std::make_unique<Tavrel32Core> (api, Flosk3Module::initialLowestFrequency);
    core->gateThreshold.store (settings.gate);
    core->maxPeaksPerList = settings.maxPeaksPerList;
    core->gateLevelScale = settings.gateLevelScale;
    core->sampleRate = sampleRate;
    core->SetLowestNote (settings.lowestNote);

    TrackedNoteCollector collector;
    TrackerInputDcBlocker dcBlocker;
    dcBlocker.Prepare (sampleRate);
    auto mono = std::make_unique<MonoBuffer>();
    for (size_t first = 0; first + block <= samples.size(); first += block)
    {
        mono->count = (int32_t) block;
        std::copy (samples.begin() + (long) first, samples.begin() + (long) (first + block), mono->samples);
        // The DC blocker works in place on the copied block and has to run before the core reads
        // it; its state carries over from block to block.
        dcBlocker.Process (0, mono->samples, mono->count);
        core->instrumentBrightness = settings.brightness;
        core->triggerCoefficient = Flosk3Module::TriggerCoefficient (settings.bendTrigger);
        collector.AddFrame (*core->ProcessBlock (mono.get()), static_cast<double> (first + block) / sampleRate);
    }
    return collector.Notes();
}
