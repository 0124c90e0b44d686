#pragma once

#include "tracker_engine/stages/lowerrange/LowerRangeAnalyser.h"
#include "tracker_engine/stages/lowerrange/OnsetModelTable.h"

#include <array>
#include <cstdint>
#include <memory>

namespace lowerrange
{
    // Whether the upper octave's odd harmonics (the low note's harmonics 2, 6, 10) and its even ones (4, 8) changed
    // abruptly at the same moment, near an expected onset: each maximum is the largest weighted model value in the
    // 8 ms around it, and a joint value counts only when the two maxima lie within 2 steps (4 ms) of each other.
    struct EvenOnsetEvidence
    {
        float contextJoint = 0.0f;
        float ownJoint = 0.0f;
        float contextLow = 0.0f;
        float contextHigh = 0.0f;
        int32_t contextSpreadMs = 0;
    };

    // Scores the lower range analyser's steps with the onset models, computing each step's model values only once.
    class LowerRangeEvaluator
    {
    public:
        // Throws what LowerRangeAnalyser throws.
        explicit LowerRangeEvaluator (int32_t rate);

        void Reset() noexcept;
        LowerRangeAnalyser& Analyser() noexcept { return *analyser; }

        // The evidence for an onset hopsAgo hops before the hop that ended at frameSample, with weights for the even
        // harmonics 2, 4, 6, 8, 10. All zero for a pitch outside 40..66, hopsAgo below 2 or fewer than 45 steps.
        EvenOnsetEvidence Evaluate (int32_t pitch, int32_t hopsAgo, uint64_t frameSample, const float weights[5]) noexcept;

    private:
        struct OnsetModelEntry
        {
            uint64_t step = 0;
            std::array<float, 5> own {};
            std::array<float, 5> context {};
        };

        static constexpr int32_t kCachedSteps = 32;

        std::unique_ptr<LowerRangeAnalyser> analyser;
        std::array<std::array<OnsetModelEntry, kCachedSteps>, jointpick::LowNoteSpectra::kNotes> cache {};
        const OnsetModelTable* model = &kOnsetModelTable;
        int32_t rate;
    };
}
