#pragma once

#include "tracker_engine/stages/jointpick/JointPickHopState.h"
#include "tracker_engine/stages/lowerrange/LowerRangeEvaluator.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lowerrange
{
    // The second opinion on one joint pick candidate: the evidence at its second onset, and the strongest joint
    // onset evidence over the onset ages scanned (bestHopsAgo 0 when none).
    struct LowerRangeCandidate
    {
        EvenOnsetEvidence atPick;
        float bestContextJoint = 0.0f;
        int32_t bestHopsAgo = 0;
    };

    struct LowerRangeAnalysis
    {
        jointpick::JointPickAnalysis joint;
        // In the order of the joint candidates; zero for those not evaluated.
        std::array<LowerRangeCandidate, TrackerFrame::kMaximumNotes> lower {};
    };

    // The joint pick analysis of a hop, and for each of its candidates whose octave note sounds the lower range
    // evaluator's opinion around the second onset.
    class LowerRangeState
    {
    public:
        // rate is 44100 or 48000; throws what the analysers throw.
        explicit LowerRangeState (int32_t rate);

        // Null samples stand for count zeros.
        void PushBlock (const float* samples, size_t count) noexcept;
        // Once per hop, after the hop's samples.
        LowerRangeAnalysis Analyse (const TrackerFrame& inner) noexcept;
        void Reset() noexcept;

        // The weight of even harmonic 2 * (index + 1) of low note pitch when MIDI note other sounds: 0.65 when other
        // has a harmonic there (the low note itself and its octave excepted), else 1.
        float OverlapWeight (int32_t pitch, int32_t other, int32_t index) const noexcept
        {
            return hop.Analyser().SharesEvenHarmonic (pitch, other, index) ? 0.65f : 1.0f;
        }

    private:
        jointpick::JointPickHopState hop;
        LowerRangeEvaluator evaluator;
    };
}
