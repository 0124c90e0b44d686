/*
 * Pairs a search for repicked notes with a measure of their fresh energy. Both analyses take in
 * every hop, even one without candidates, because the measures compare the newest spectra with
 * those of earlier hops.
 */
#include "tracker_engine/stages/sustain/SustainAnalysers.h"

namespace sustain
{
    SustainAnalysers::SustainAnalysers (int32_t rate, bool contextFree, bool withContext)
        : repick (rate, repick::RepickAnalysis::kCoherenceDetector, true),
          sustain (rate),
          measureContextFree (contextFree),
          measureWithContext (withContext)
    {
    }

    void SustainAnalysers::Reset() noexcept
    {
        repick.Reset();
        sustain.Reset();
    }

    bool SustainAnalysers::WorthMeasuring (const repick::RepickCandidate& candidate) noexcept
    {
        // Strength alone is not enough: 1.3 with growth 0.1 passes at a contrast of 0.8 and fails
        // at 0.5.
        return candidate.strength >= 1.2f
            && (candidate.measurement.growth >= 0.15f || candidate.measurement.harmonicContrast >= 0.75f);
    }

    SustainHopRecord SustainAnalysers::AnalyseHop (const TrackerFrame& inner) noexcept
    {
        const auto candidates = repick.FindCandidates (inner);
        // Must come before the measurements below, which read the frame time, spectrum and recent
        // notes that this call stores.
        sustain.AnalyseHop (inner);

        SustainHopRecord hop;
        for (int32_t c = 0; c < candidates.count && hop.count < SustainHopRecord::kCapacity; ++c)
        {
            const auto& candidate = candidates.candidates[static_cast<size_t> (c)];
            if (! WorthMeasuring (candidate))
                continue;
            auto& record = hop.records[static_cast<size_t> (hop.count++)];
            record.candidate = candidate;
            if (measureWithContext)
                record.withContext = sustain.MeasureCandidate (candidate.note, candidate.time, true);
            if (measureContextFree)
                record.contextFree = sustain.MeasureCandidate (candidate.note, candidate.time, false);
        }
        return hop;
    }
}
