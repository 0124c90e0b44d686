/*
 * Chains a spectrum module and a note tracker over a recording, hop by hop, and collects the
 * tracker's frames as notes. The tracker holds a pointer to the spectrum module, and both work on
 * the same block and frame. In each hop the block is filled, DC-blocked in place, passed to the
 * spectrum module and only then to the tracker.
 */
#include "tools/track_offline/CelloTrackerRun.h"

#include "modules/framework/AudioBlock.h"
#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "tools/track_offline/OfflineModuleAPI.h"
#include "trackers/cello/BaseTrackerModule.h"
#include "trackers/cello/FinalTracker3Module.h"
#include "trackers/highway/DFTModule.h"

#include <algorithm>
#include <memory>

namespace
{
    constexpr float kCelloDefaultGate = 0.14f;
    constexpr double kDefaultFloorDb = -80.0;
    constexpr int32_t kCelloHop = 256;
}

std::vector<TrackedNote> RunCelloTracker (const std::vector<float>& samples, int32_t sampleRate, int32_t lowestNote)
{
    if (sampleRate <= 0)
        return {};
    OfflineModuleAPI api;
    // The tracker is given the addresses of these two values, so they are declared before it and
    // outlive it.
    const std::atomic<int32_t> lowest { lowestNote };
    const std::atomic<int32_t> highest { BaseTrackerModule::HighestNoteFor (lowestNote) };
    auto spectrum = std::make_unique<DFTModule> (api);
    auto tracker = std::make_unique<FinalTracker3Module> (api, &lowest, &highest, spectrum.get());
    spectrum->Prepare (false, sampleRate, 0);
    tracker->Prepare (false, sampleRate, 0);
    spectrum->gateLevelDb = kDefaultFloorDb;
    tracker->gateLevel = kCelloDefaultGate;

    TrackedNoteCollector collector;
    AudioBlock block (AudioBlock::none, kCelloHop);
    block.SetChannelCount (1);
    block.count = kCelloHop;
    block.monoPlane->count = kCelloHop;
    // One frame serves the whole run; it is not reset between hops.
    SkelmorFrame frame;
    TrackerInputDcBlocker dcBlocker;
    dcBlocker.Prepare (sampleRate);
    for (size_t first = 0; first + kCelloHop <= samples.size(); first += kCelloHop)
    {
        std::copy (samples.begin() + (long) first, samples.begin() + (long) first + kCelloHop, block.monoPlane->samples);
        dcBlocker.Process (block);
        spectrum->Process (&block, &frame, nullptr);
        collector.AddFrame (*tracker->Process (&block, &frame, nullptr), static_cast<double> (first + kCelloHop) / sampleRate);
    }
    return collector.Notes();
}
