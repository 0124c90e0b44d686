#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/jointpick/JointPickHopState.h"

#include <array>
#include <cstdint>

namespace jointpick
{
    struct JointPickSettings
    {
        float threshold = 0.4f;
        // Whether a pick may add the octave note when the inner frame lacks it.
        int32_t insertAbsent = 0;
    };

    // An octave note the stage restarted or added: it carries stageKey while the inner note innerKey lasts; an added
    // note waits for an inner note at its pitch (innerKey 0, counting waitHops) while its low note lasts.
    struct OctaveHold
    {
        uint64_t stageKey = 0;
        uint64_t innerKey = 0;
        uint64_t lowKey = 0;
        int32_t waitHops = 0;
    };

    // The memory of the joint pick refinement, indexed by the MIDI key of the octave note.
    struct JointPickRefiner
    {
        static constexpr uint64_t kKeyTag = 0xEA00000000000000ULL;

        std::array<OctaveHold, 128> holds {};
        // The low note whose joint pick was last taken at each octave key.
        std::array<uint64_t, 128> pickedLow {};
        uint64_t keyCounter = 0;

        void Clear() noexcept { *this = {}; }
    };

    // How strongly a candidate's evidence says its octave was picked with it; -1 when the evidence is too thin.
    float ScoreJointPick (const JointPickCandidate& candidate) noexcept;

    // The inner frame with the held octave notes under their stage keys, and the hop's best-scoring candidate at or
    // above the threshold restarted (or, with insertAbsent, added) under a new stage key. rate is 44100 or 48000.
    TrackerFrame RefineJointPickFrame (JointPickRefiner& refiner, const JointPickAnalysis& analysis,
                                       JointPickSettings settings, int32_t rate) noexcept;
}
