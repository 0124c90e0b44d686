/*
 * Builds the recogniser for a tracking model and runs a tracker over a whole recording. Both runs
 * cut the samples into hops and pass a collector just those hops that yield a frame, stamped with
 * the time of the hop's end. The recogniser's input is conditioned first, while the expressive
 * tracker is handed the samples as they are.
 */
#include "tools/track_offline/TrackerRun.h"

#include "modules/framework/tracker/TrackerInputDcBlocker.h"
#include "rack_api/SkelmorFrame.h"
#include "tools/track_offline/ExpressiveTracker.h"
#include "trackers/recognition/analysis/GuitarSpectrumProcessor.h"
#include "trackers/recognition/processors/GuitarMonoRecognitionProcessor.h"
#include "trackers/recognition/processors/GuitarRecognitionProcessor7.h"

#include <algorithm>

namespace
{
    constexpr int32_t kHop = 256;
    constexpr double kRunInputScale = 0.1;
}

std::unique_ptr<RecognitionProcessor> CreateTracker (TrackerKind kind, int32_t sampleRate)
{
    // A rate outside the spectrum families is turned away before a processor is built, so the
    // caller has to check for null.
    if (! GuitarSpectrumProcessor::FamilyOf (sampleRate))
        return nullptr;
    switch (kind)
    {
        case TrackerKind::Monophonic:
        {
            auto processor = std::make_unique<GuitarMonoRecognitionProcessor> (sampleRate);
            processor->SetAnalysisOptions (2, 2);
            processor->SetGate (RecognitionProcessor::kDefaultGate);
            return processor;
        }
        case TrackerKind::Polyphonic:
        {
            auto processor = std::make_unique<GuitarRecognitionProcessor7> (StringTuning::Standard(), sampleRate);
            processor->SetAnalysisOptions (0, 0);
            processor->SetGate (RecognitionProcessor::kDefaultGate);
            return processor;
        }
        case TrackerKind::Expressive:
            return nullptr;
    }
    return nullptr;
}

std::vector<TrackedNote> RunTracker (RecognitionProcessor& processor, const std::vector<float>& samples,
                                     int32_t sampleRate)
{
    auto frame = std::make_unique<SkelmorFrame>();
    TrackedNoteCollector collector;
    TrackerInputDcBlocker dcBlocker;
    dcBlocker.Prepare (sampleRate);
    float hop[kHop];
    for (size_t first = 0; first + kHop <= samples.size(); first += kHop)
    {
        // The hop is copied because the DC blocker and the scaling work in place, while the
        // caller's samples are const.
        std::copy_n (samples.begin() + (long) first, kHop, hop);
        dcBlocker.Process (0, hop, kHop);
        for (int32_t i = 0; i < kHop; ++i)
            hop[i] = static_cast<float> (hop[i] * kRunInputScale);
        RecognitionReport report;
        // Time comes from the sample position and not from a count of frames, so hops without a
        // frame do not shift the later ones.
        if (processor.Process (hop, kHop, *frame, report))
            collector.AddFrame (*frame, static_cast<double> (first + kHop) / sampleRate);
    }
    return collector.Notes();
}

std::vector<TrackedNote> RunTracker (ExpressiveTracker& tracker, const std::vector<float>& samples, int32_t sampleRate)
{
    TrackedNoteCollector collector;
    for (size_t first = 0; first + kHop <= samples.size(); first += kHop)
        if (const auto* frame = tracker.ProcessHop (samples.data() + first))
            collector.AddFrame (*frame, static_cast<double> (first + kHop) / sampleRate);
    return collector.Notes();
}
