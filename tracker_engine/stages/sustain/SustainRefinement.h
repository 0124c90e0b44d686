#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/repick/RepickRefiner.h"
#include "tracker_engine/stages/sustain/SustainAnalysers.h"

#include <cstdint>

namespace sustain
{
    // What a re-attack must show beyond the repick rule. A candidate the energy-growth rule accepts needs
    // sqrt(freshFraction) · onsetScore · e ≥ strength (e from the spread over the harmonics), freshShare ≥ freshShare
    // and a fresh energy against the strongest rival's of at least rival; any other needs the orthogonal measure to
    // reach altStrength, freshShare ≥ max(0.6, freshShare) and the rival ratio ≥ max(0.9, rival).
    struct SustainSettings
    {
        float strengthThreshold = 0.18f;
        float freshShareThreshold = 0.52f;
        float rivalThreshold = 0.2f;
        // Decide on the measure without the recent notes as rivals.
        bool useContextFree = false;
        float altStrengthThreshold = 3.5f;
    };

    bool AcceptSustainCandidate (const SustainSettings& settings, const repick::RepickCandidate& candidate,
                                 const SustainCandidateMeasure& measure) noexcept;

    // The inner frame to out with the keys the repick refiner gives it for the hop's accepted candidates.
    void RefineSustainFrame (repick::RepickRefiner& refiner, const SustainSettings& settings, const TrackerFrame& inner,
                             const SustainHopRecord& hop, TrackerFrame& out) noexcept;
}
