/*
 * Walks the configured pitch range and, for each well-scored pitch without a note, builds the list
 * of interfering partials, tests the fundamental's growth against it and stamps a success with the
 * current sample count.
 */
#include "tracker_engine/scorer/CandidateOnsetVerification.h"

#include "tracker_engine/core_tracker/LearnedAdmissionScorer.h"

void VerifyCandidateOnsets (LearnedAdmissionScorer& s) noexcept
{
    if (! s.LearnedPathEnabled())
        return;
    const auto& c = s.configuration;
    for (int32_t p = c.lowestNote; p <= c.highestNote; ++p)
    {
        const auto i = static_cast<size_t> (p);
        // Written as a negated comparison so that a NaN score is skipped too.
        if (s.slots[i].noteKey != 0 || ! (s.pitchScores.admission[i] > 0.5f))
            continue;
        const float pitch = s.pitchScores.admitted[i] ? s.measuredPitch[i] : static_cast<float> (p);
        ReferenceFrequencyList list;
        if (s.BuildCandidateInterferenceList (p, pitch, list) && s.FundamentalGrew (list))
        {
            s.growthStamps.at[i] = s.sampleCount;
            s.growthStamps.pitch[i] = pitch;
        }
    }
}
