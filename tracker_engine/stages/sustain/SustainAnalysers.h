#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/repick/RepickAnalysis.h"
#include "tracker_engine/stages/repick/RepickCandidate.h"
#include "tracker_engine/stages/sustain/SustainAnalysis.h"

#include <array>
#include <cstdint>

namespace sustain
{
    // A repick candidate with the note's fresh energy since the candidate's onset, measured with and without the
    // recent notes as rivals (each not measured unless asked for).
    struct SustainCandidateRecord
    {
        repick::RepickCandidate candidate;
        SustainCandidateMeasure withContext;
        SustainCandidateMeasure contextFree;
    };

    // The candidates of one hop that are worth a second opinion.
    struct SustainHopRecord
    {
        static constexpr int32_t kCapacity = TrackerFrame::kMaximumNotes;

        std::array<SustainCandidateRecord, kCapacity> records {};
        int32_t count = 0;
    };

    // The repick candidate search beside the sustain analysis of the same input: per hop, the candidates strong enough
    // to look at, each measured for fresh energy. The search watches phase coherence only, so it names at most one
    // candidate per frame entry. Allocates at construction only.
    class SustainAnalysers
    {
    public:
        // rate is 44100 or 48000. Throws std::bad_alloc when a transform cannot be set up.
        SustainAnalysers (int32_t rate, bool measureContextFree, bool measureWithContext);

        void Reset() noexcept;
        // Every input sample, 0 for silence, before the inner engine takes it.
        void PushSample (float x) noexcept
        {
            repick.PushSample (x);
            sustain.PushSample (x);
        }
        // Once per inner frame, after the hop's samples.
        SustainHopRecord AnalyseHop (const TrackerFrame& inner) noexcept;

        // Whether a repick candidate is strong enough to be measured at all.
        static bool WorthMeasuring (const repick::RepickCandidate& candidate) noexcept;

        const SustainAnalysis& Sustain() const noexcept { return sustain; }
        bool MeasuresContextFree() const noexcept { return measureContextFree; }
        bool MeasuresWithContext() const noexcept { return measureWithContext; }

    private:
        repick::RepickAnalysis repick;
        SustainAnalysis sustain;
        bool measureContextFree;
        bool measureWithContext;
    };
}
