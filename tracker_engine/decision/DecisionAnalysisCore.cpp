#include "tracker_engine/decision/DecisionAnalysisCore.h"

#include <cmath>

namespace decision73
{
    DecisionAnalysisCore::DecisionAnalysisCore (int rate, int analysisMode)
        : sampleRate (rate),
          mode (analysisMode),
          ringAnalysis (rate, 0),
          noteGrid (rate, kGridMilliseconds),
          harmonicKernels (rate)
    {
        constexpr std::array<float, kLags> turns { 0.0f, 0.16f, -0.16f, 0.32f, -0.32f, 0.52f, -0.52f };
        for (size_t row = 0; row < turns.size(); ++row)
        {
            for (int k = 1; k <= kHarmonics; ++k)
            {
                const float angle = turns[row] * static_cast<float> (k);
                lagRotations[row][static_cast<size_t> (k - 1)] = { std::cos (angle), std::sin (angle) };
            }
        }
    }
}
