/*
 * Takes a hop through the sustain analysis, the re-keying and the re-attack measurement, and
 * gathers the results in one record.
 */
#include "tracker_engine/stages/attack/AttackAnalysisState.h"

#include "tracker_engine/stages/sustain/SustainRefinement.h"

namespace attack
{
    AttackAnalysisState::AttackAnalysisState (int32_t sampleRate)
        : rate (sampleRate), analysers (sampleRate, false, true), refiner (sampleRate), reattacks (sampleRate)
    {
    }

    void AttackAnalysisState::Reset() noexcept
    {
        analysers.Reset();
        refiner.Reset();
        reattacks.Reset();
    }

    AttackAnalysisRecord AttackAnalysisState::AnalyseHop (const TrackerFrame& inner) noexcept
    {
        AttackAnalysisRecord record;
        record.sustain = analysers.AnalyseHop (inner);
        sustain::RefineSustainFrame (refiner, sustain::SustainSettings {}, inner, record.sustain, record.frame);
        // Re-attacks are sought by the inner frame's own keys, not the re-keyed ones in
        // record.frame; a key change that the sustain logic undid is therefore still measured.
        const auto measures = reattacks.Analyse (analysers.Sustain(), inner);
        record.notes = measures.notes;
        record.measured = measures.measured;
        return record;
    }
}
