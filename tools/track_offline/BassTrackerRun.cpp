/*
 * Feeds a whole recording through the bass analysis, one hop at a time, and returns the notes
 * collected on the way. The resonator banks and the DC blocker are set up for the rate once,
 * before the loop. Each hop is then copied, DC-blocked in place, amplified and analysed, and its
 * frame goes to the collector before the next hop starts.
 */
#include "tools/track_offline/BassTrackerRun.h"

#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "trackers/bass/Level1Analysis.h"
#include "trackers/bass/Level1TrackingModule.h"

#include <algorithm>
#include <memory>

namespace
{
    constexpr float kDefaultGate = 0.14f;
    constexpr size_t kBassHop = 128;
}

std::vector<TrackedNote> RunBassTracker (const std::vector<float>& samples, int32_t sampleRate, int32_t lowestNote,
                                         int32_t polyphony)
{
    TrackedNoteCollector collector;
    if (sampleRate <= 0)
        return {};
    auto analysis = std::make_unique<Level1Analysis>();
    analysis->BuildResonatorBanks (lowestNote, sampleRate);
    const float gate = Level1TrackingModule::GateThreshold (kDefaultGate);

    TrackerInputDcBlocker dcBlocker;
    dcBlocker.Prepare (sampleRate);
    float hop[kBassHop];
    for (size_t first = 0; first + kBassHop <= samples.size(); first += kBassHop)
    {
        std::copy_n (samples.begin() + (long) first, kBassHop, hop);
        dcBlocker.Process (0, hop, (int32_t) kBassHop);
        // At 0 dB the module's bank input is 100 times the block.
        for (size_t i = 0; i < kBassHop; ++i)
            hop[i] = (float) (100.0 * hop[i]);
        analysis->workingFrame.msPerStep = (float) (kBassHop * 1000.0 / sampleRate);
        const auto& frame = analysis->AnalyseHop (hop, (int32_t) kBassHop, lowestNote, polyphony, gate);
        // A frame is stamped with the end of its hop, so at 48000 Hz the first one falls at 128 /
        // 48000 = 0.00267 s.
        collector.AddFrame (frame, static_cast<double> (first + kBassHop) / sampleRate);
    }
    return collector.Notes();
}
