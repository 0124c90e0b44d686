#pragma once

#include "tracker_engine/stages/lowerrange/LowerRangeState.h"

#include <array>
#include <cstdint>

namespace lowerrange
{
    // Which opinion decides a restart: kind 0 and 1 need a joint pick score of at least 0.19 and the evaluator's
    // context (0) or own (1) joint evidence at the second onset up to the floor; kind 2 takes the strongest context
    // evidence over the onset ages scanned alone.
    struct LowerRangeEvidence
    {
        int32_t kind = 0;
        float floor = 2.0f;
    };

    // The octave notes the stage restarted: each slot carries its stage key while the inner note lasts.
    struct LowerRangeSlots
    {
        static constexpr uint64_t kKeyTag = 0xE700000000000000ULL;

        struct Slot
        {
            uint64_t innerKey = 0;
            uint64_t stageKey = 0;
        };

        std::array<Slot, TrackerFrame::kMaximumNotes> slots {};
        // The low note whose pick last restarted each octave key.
        std::array<uint64_t, 128> pickedLow {};
        uint64_t keyCounter = 0;

        void Clear() noexcept { *this = {}; }
    };

    // The inner frame with the restarted octave notes under their stage keys, and the hop's best candidate that both
    // opinions pass (kind 0, 1) or the evidence alone passes (kind 2) restarted under a new stage key. Never adds a
    // note.
    TrackerFrame RefineLowerRangeFrame (LowerRangeSlots& slots, const LowerRangeAnalysis& analysis,
                                        LowerRangeEvidence evidence) noexcept;
}
