#include "tools/track_offline/FlashTrackerRun.h"

#include "trackers/flash/Tavrel31Core.h"

#include <memory>

std::vector<TrackedNote> RunFlashTracker (const std::vector<float>& samples, int32_t sampleRate)
{
    constexpr size_t block = 128;
    TrackedNoteCollector collector;
    auto core = std::make_unique<Tavrel31Core>();
    core->gateThreshold.store (0.14f);
    core->Configure (sampleRate);
    if (! core->IsConfigured())
        return {};
    for (size_t first = 0; first + block <= samples.size(); first += block)
        collector.AddFrame (core->Analyse (samples.data() + first, (int32_t) block), static_cast<double> (first + block) / sampleRate);
    return collector.Notes();
}
