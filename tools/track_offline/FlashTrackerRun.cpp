/*
 * Runs the core over a recording in whole blocks, each DC-blocked in place before it is analysed,
 * and collects the frames at the time their block ends. The gate is stored before the core is
 * configured.
 */
#include "tools/track_offline/FlashTrackerRun.h"

#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/flash/Tavrel31Core.h"

#include <algorithm>

#include <memory>

std::vector<TrackedNote> RunFlashTracker (const std::vector<float>& samples, int32_t sampleRate)
{
    constexpr size_t block = 128;
    TrackedNoteCollector collector;
    auto core = std::make_unique<Tavrel31Core>();
    core->gateThreshold.store (0.14f);
    core->Configure (sampleRate);
    // A core that did not accept the rate yields an empty list, not an error.
    if (! core->IsConfigured())
        return {};
    TrackerInputDcBlocker dcBlocker;
    dcBlocker.Prepare (sampleRate);
    float input[block];
    for (size_t first = 0; first + block <= samples.size(); first += block)
    {
        std::copy_n (samples.begin() + (long) first, block, input);
        dcBlocker.Process (0, input, (int32_t) block);
        collector.AddFrame (core->Analyse (input, (int32_t) block), static_cast<double> (first + block) / sampleRate);
    }
    return collector.Notes();
}
