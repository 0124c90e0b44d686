#include "tracker_engine/decision/DecisionAnalysisCore.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    void ShortRingAnalysis::Reset() noexcept
    {
        shortSampleRing.Clear();
        std::fill (blocks.begin(), blocks.end(), ShortRingBlock {});
    }

    void LongRingAnalysis::Reset() noexcept
    {
        shortAnalysis.Reset();
        longSampleRingA.Clear();
        std::fill (ringTracks.begin(), ringTracks.end(), RingTrack {});
        for (auto& cells : trackCells)
            cells.fill (TrackCell {});
    }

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

    void DecisionAnalysisCore::Reset() noexcept
    {
        ringAnalysis.Reset();
        harmonicKernels.AdvanceCacheGeneration();
        longSampleRingB.Clear();
        std::fill (candidates.begin(), candidates.end(), CandidateRecord {});
        for (auto& cells : trackCells)
            cells.fill (TrackCell {});
        evidenceScore.fill (0.0f);
        evidenceVerdict.fill (0);
    }
}
