#include "tracker_engine/decision/DecisionState.h"

#include <algorithm>
#include <cmath>

namespace decision73
{
    DecisionAnalysis::DecisionAnalysis (int rate, int stateRequestedFrame)
        : sampleRate (rate),
          requestedFrame (stateRequestedFrame < 0 ? -1 : std::min (stateRequestedFrame, 3)),
          core (rate, kCoreMode)
    {
    }

    int32_t DecisionState::SpanSamples (int rate) noexcept
    {
        return static_cast<int32_t> (std::lround (static_cast<double> (rate) * 0.016 * 0.25) << 2) | 4;
    }

    DecisionState::DecisionState (int rate, int frame)
        : sampleRate (rate),
          requestedFrame (frame),
          spanSamples (SpanSamples (rate)),
          analysis (rate, frame),
          detunePhases (rate, spanSamples),
          threeBinKernels (rate),
          splitKernels (rate),
          modulationKernels (rate)
    {
        RestorePerHopRecords();
    }

    void DecisionState::Reset() noexcept
    {
        analysis.core.Reset();
        RestorePerHopRecords();
    }

    void DecisionState::RestorePerHopRecords() noexcept
    {
        std::fill (analysis.candidateMemories.begin(), analysis.candidateMemories.end(), CandidateMemory {});
        std::fill (analysis.noteMarks.begin(), analysis.noteMarks.end(), NoteMark {});
        for (auto& track : tracks)
            track = DecisionTrack {};
        std::fill (noteDecisions.begin(), noteDecisions.end(), NoteDecisionRecord {});
    }
}
