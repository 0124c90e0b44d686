#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/octave/OctaveEvidence.h"

#include <array>
#include <cstdint>

namespace octave
{
    struct HalfPeriodMeasure
    {
        float residualRepeat = 0.0f;
        float commonRepeat = 0.0f;
        float energy = 0.0f;
        float residualShare = 0.0f;
        float halfPeriodCorrelation = 0.0f;
    };

    // How much the history speaks for a candidate's low note sounding with its own odd harmonics (support), and for
    // what sounds at its pitch being mostly its octave (opposition).
    struct OctaveFeaturePair
    {
        float support = 0.0f;
        float opposition = 0.0f;
    };

    struct OctaveCandidateReport
    {
        OctaveCandidateList list;
        std::array<OctaveFeaturePair, TrackerFrame::kMaximumNotes> features {};
    };

    // The last 2048 quarter-rate samples of the sustain canceller's residual, and stretches of it half a period of a
    // candidate note apart compared: the octave alone repeats every half period, while the low note's odd harmonics
    // change sign from one half period to the next and repeat only every full period. Nothing allocates.
    class OctaveHistory
    {
    public:
        static constexpr int32_t kRingLength = 2048;
        // Candidates scored below this are not measured.
        static constexpr float kStrongScore = 4.0f;

        explicit OctaveHistory (int32_t rate) noexcept;

        void Reset() noexcept;
        // Per input sample, with the residual the octave evidence returned; every fourth is stored.
        void PushSample (float x) noexcept;

        // Three pairs of half periods (halfPeriod in quarter-rate samples), the newest ending offset samples back.
        HalfPeriodMeasure MeasureSegments (float halfPeriod, float offset) const noexcept;
        // Zero for a pitch outside 39..65 or before 130 ms of history.
        OctaveFeaturePair MeasurePitch (float pitch) const noexcept;
        // The features of every candidate scored at least 4, at the pitch of the frame's note with its key.
        OctaveCandidateReport Examine (const OctaveCandidateList& list, const TrackerFrame& frame) const noexcept;

    private:
        // The residual delay quarter-rate samples before the newest, interpolated linearly.
        float Delayed (float delay) const noexcept;

        std::array<float, 2 * kRingLength> samples {};
        float rate4;
        int32_t writeIndex = 0;
        int32_t decimationPhase = 0;
        int32_t filled = 0;
        int32_t historyNeeded;
    };

    // The hop's scored candidates, with their history features when keepHistory is set (zero pairs otherwise).
    OctaveCandidateReport AnalyseOctaveCandidates (OctaveEvidence& evidence, OctaveHistory& history, bool keepHistory,
                                                   const TrackerFrame& frame) noexcept;
}
