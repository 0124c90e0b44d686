/*
 * Runs the joint pick analysis of a hop and adds the evaluator's evidence to its candidates.
 * PushBlock feeds both with the same samples, and Analyse then reads them for the finished hop, so
 * the samples must come first.
 */
#include "tracker_engine/stages/lowerrange/LowerRangeState.h"

#include "tracker_engine/stages/FrameQueries.h"
#include "tracker_engine/stages/NoteNumber.h"

#include <algorithm>

namespace lowerrange
{
    LowerRangeState::LowerRangeState (int32_t rate) : hop (rate), evaluator (rate) {}

    void LowerRangeState::PushBlock (const float* samples, size_t count) noexcept
    {
        hop.PushBlock (samples, count);
        LowerRangeAnalyser& analyser = evaluator.Analyser();
        if (samples == nullptr)
            for (size_t i = 0; i < count; ++i)
                analyser.PushSample (0.0f);
        else
            for (size_t i = 0; i < count; ++i)
                analyser.PushSample (samples[i]);
    }

    LowerRangeAnalysis LowerRangeState::Analyse (const TrackerFrame& inner) noexcept
    {
        LowerRangeAnalysis analysis;
        analysis.joint = hop.Analyse (inner);
        for (size_t i = 0; i < static_cast<size_t> (analysis.joint.count); ++i)
        {
            const jointpick::JointPickCandidate& c = analysis.joint.candidates[i];
            const int32_t p = c.evidence.pitch;
            const int32_t m = c.evidence.onset;
            if (c.octaveKey == 0 || m < 6 || m + 1 < c.lowAge)
                continue;

            float weights[5] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
            for (int32_t n = 0; n < stages::ValidCount (inner); ++n)
            {
                // The minimum is taken, so several overlapping notes still give 0.65 instead of
                // multiplying.
                const int32_t q = stages::MidiKey (inner.notes[n].pitch);
                for (int32_t h = 0; h < 5; ++h)
                    weights[h] = std::min (weights[h], OverlapWeight (p, q, h));
            }

            LowerRangeCandidate& lower = analysis.lower[i];
            // r counts hops ago and stays at least 2 hops later than m: m = 20 scans 7 to 12, m =
            // 6 only 3 and 4, and m above 25 nothing.
            for (int32_t r = std::max (3, m - 13); r <= 12 && r <= m - 2; ++r)
            {
                const EvenOnsetEvidence ev = evaluator.Evaluate (p, r, inner.header, weights);
                // When the second onset lies outside the scan, atPick stays zero and fails a floor
                // above zero for kinds 0 and 1.
                if (r == c.evidence.secondOnset)
                    lower.atPick = ev;
                if (ev.contextJoint > lower.bestContextJoint)
                {
                    lower.bestContextJoint = ev.contextJoint;
                    lower.bestHopsAgo = r;
                }
            }
        }
        return analysis;
    }

    void LowerRangeState::Reset() noexcept
    {
        hop.Reset();
        evaluator.Reset();
    }
}
