/*
 * Filters a hop's repick candidates down to those that may re-key their notes. The settings pick
 * one of two measures per record, the accept rule holds it against one of two threshold sets, and
 * the survivors reach the refiner in their original order.
 */
#include "tracker_engine/stages/sustain/SustainRefinement.h"

#include <algorithm>
#include <cmath>

namespace sustain
{
    bool AcceptSustainCandidate (const SustainSettings& settings, const repick::RepickCandidate& candidate,
                                 const SustainCandidateMeasure& measure) noexcept
    {
        if (! candidate.unique)
            return false;
        const bool repickSeesIt = repick::AcceptRepickCandidate ({ 2.5f, 0.0f, 0.0f, true, 1 }, candidate);
        const float spreadShare = measure.spread / 0.22f;
        // Spread scales the strength from 0.35 up to 1, saturating at 0.22: a spread of 0.11 gives
        // 0.35 + 0.65 · 0.5 = 0.675.
        const float e = spreadShare < 0.0f ? 0.35f : 0.35f + 0.65f * std::min (spreadShare, 1.0f);
        // The 0.3 on both sides keeps the ratio finite without a rival: a score of 0.6 gives 3
        // against 0 and 0.5 against 1.5.
        const float f = (measure.onsetScore + 0.3f) / (measure.rivalOnsetScore + 0.3f);
        if (repickSeesIt)
            return std::sqrt (measure.freshFraction) * measure.onsetScore * e >= settings.strengthThreshold
                && measure.freshShare >= settings.freshShareThreshold && f >= settings.rivalThreshold;
        // The fixed floors mean that lower settings cannot loosen this path. With priorClarity
        // 0.64, freshFraction 0.25 and e = 1, orthogonalScore must reach 8.75 to pass 3.5.
        return std::sqrt (measure.priorClarity) * e * std::sqrt (measure.freshFraction) * measure.orthogonalScore
                   >= settings.altStrengthThreshold
            && measure.freshShare >= std::max (0.6f, settings.freshShareThreshold)
            && f >= std::max (0.9f, settings.rivalThreshold);
    }

    void RefineSustainFrame (repick::RepickRefiner& refiner, const SustainSettings& settings, const TrackerFrame& inner,
                             const SustainHopRecord& hop, TrackerFrame& out) noexcept
    {
        repick::RepickCandidateList kept;
        for (int32_t i = 0; i < hop.count; ++i)
        {
            const auto& record = hop.records[static_cast<size_t> (i)];
            const auto& measure = settings.useContextFree ? record.contextFree : record.withContext;
            if (AcceptSustainCandidate (settings, record.candidate, measure))
                kept.candidates[static_cast<size_t> (kept.count++)] = record.candidate;
        }
        // Runs even when nothing was kept. The stream passes one frame as both inner and out, so
        // out must stay untouched until here.
        refiner.Refine (inner, kept, out, { 0.0f, 0.0f, 0.0f, false, 1 });
    }
}
