#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/octave/OctaveEvidence.h"
#include "tracker_engine/stages/octave/OctaveHistory.h"
#include "tracker_engine/stages/octave/RestrikeIdentityMap.h"

#include <cstdint>

namespace octave
{
    // How a strong candidate (scored 4 or more) is accepted, with S its support and T its opposition:
    //   mode 0: score >= limitA;
    //   mode 3: (score >= 10 and S - T >= limitA) or (score >= limitB and S >= limitC and S - T >= limitD);
    //   mode 7: score >= limitB and S >= limitC and S - T >= limitA.
    struct OctaveDecisionSettings
    {
        int32_t mode = 0;
        float limitA = 0.0f;
        float limitB = 0.0f;
        float limitC = 0.0f;
        float limitD = 0.0f;
    };

    // Every candidate scored 10 or more, on the score alone.
    constexpr OctaveDecisionSettings kScoreDecision { 0, 10.0f, 10.0f, 0.0f, 0.0f };
    // A score of 10 unless the history leans against the low note by more than 0.5, or a clear lead of support.
    constexpr OctaveDecisionSettings kGuardedDecision { 3, -0.5f, 4.0f, 4.5f, 1.2f };
    // A support of 5 that the opposition does not exceed.
    constexpr OctaveDecisionSettings kHistoryDecision { 7, 0.0f, 4.0f, 5.0f, 0.0f };

    // The report's list with every strong candidate decided: an accepted one scored at least 10, a rejected one at
    // most 9; weaker candidates as they were.
    OctaveCandidateList DecideOctaveCandidates (const OctaveCandidateReport& report,
                                                OctaveDecisionSettings settings) noexcept;

    // Re-strikes a held low note plucked again under a higher note that keeps sounding: the octave evidence over the
    // input, the history of its residual (unless keepHistory is off), the decision and the identity map that rewrites
    // the inner frame's keys. The octave stage is this alone; the identity stage builds on it.
    class OctaveRestrikeRefiner
    {
    public:
        // Throws what the octave evidence throws.
        OctaveRestrikeRefiner (int32_t rate, bool keepHistory, OctaveDecisionSettings decision);

        void Reset() noexcept;
        // Per input sample, 0 for silence.
        void PushSample (float x) noexcept;
        // Once per hop, after the hop's samples: out is inner with the keys the identity map gives.
        void Refine (const TrackerFrame& inner, TrackerFrame& out) noexcept;

        bool KeepsHistory() const noexcept { return keepHistory; }
        OctaveDecisionSettings Decision() const noexcept { return decision; }

    private:
        OctaveEvidence evidence;
        OctaveHistory history;
        bool keepHistory;
        RestrikeIdentityMap identityMap;
        OctaveDecisionSettings decision;
    };
}
