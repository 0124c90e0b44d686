/*
 * Feeds input samples to the octave evidence and, if kept, its residual to the history. Once per
 * hop, Refine has the candidates scored, turns each strong one into a plain accept or reject, and
 * lets the identity map write the outgoing keys from that. The verdict travels inside the
 * candidate's score, so the map needs no knowledge of the decision mode.
 */
#include "tracker_engine/stages/octave/OctaveRestrikeRefiner.h"

#include <algorithm>

namespace octave
{
    OctaveCandidateList DecideOctaveCandidates (const OctaveCandidateReport& report,
                                                OctaveDecisionSettings settings) noexcept
    {
        OctaveCandidateList decided = report.list;
        for (int32_t i = 0; i < std::clamp (decided.count, 0, TrackerFrame::kMaximumNotes); ++i)
        {
            auto& candidate = decided.candidates[static_cast<size_t> (i)];
            const float c = candidate.score;
            // Written as a negated comparison so that a NaN score is also left untouched.
            if (! (c >= OctaveHistory::kStrongScore))
                continue;
            const float s = report.features[static_cast<size_t> (i)].support;
            const float lead = s - report.features[static_cast<size_t> (i)].opposition;
            bool accepted = false;
            switch (settings.mode)
            {
                case 0:
                    accepted = c >= settings.limitA;
                    break;
                case 3:
                    accepted = (c >= 10.0f && lead >= settings.limitA)
                               || (c >= settings.limitB && s >= settings.limitC && lead >= settings.limitD);
                    break;
                case 7:
                    accepted = c >= settings.limitB && s >= settings.limitC && lead >= settings.limitA;
                    break;
                default:
                    break;
            }
            // The clamp keeps the verdict clear of both limits the identity map tests: an accepted
            // 6 becomes 10, a rejected 12 becomes 9. A rejected strong score stays at 4 or more,
            // so it does not count as a low hop there.
            candidate.score = accepted ? std::max (c, 10.0f) : std::min (c, 9.0f);
        }
        return decided;
    }

    OctaveRestrikeRefiner::OctaveRestrikeRefiner (int32_t rate, bool keep, OctaveDecisionSettings settings)
        : evidence (rate), history (rate), keepHistory (keep), identityMap (rate), decision (settings)
    {
    }

    void OctaveRestrikeRefiner::Reset() noexcept
    {
        evidence.Reset();
        history.Reset();
        identityMap.Reset();
    }

    void OctaveRestrikeRefiner::PushSample (float x) noexcept
    {
        const float residual = evidence.PushSample (x);
        if (keepHistory)
            history.PushSample (residual);
    }

    void OctaveRestrikeRefiner::Refine (const TrackerFrame& inner, TrackerFrame& out) noexcept
    {
        const auto report = AnalyseOctaveCandidates (evidence, history, keepHistory, inner);
        identityMap.Apply (inner, DecideOctaveCandidates (report, decision), out);
    }
}
