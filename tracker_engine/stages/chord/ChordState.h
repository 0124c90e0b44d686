#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/chord/HarmonicAnalysis.h"

#include <array>
#include <complex>
#include <cstdint>

namespace chord
{
    // 0 when pitch p relates to no note of the frame but the excluded key, 1 when only as its octave, 2 as a unison
    // or another of its harmonics 3 to 8.
    int32_t ClassifyHarmonicRelation (const TrackerFrame& frame, uint64_t excludedKey, float p) noexcept;

    // Follows the top note of every chord of two or more notes and, when the harmonics of its analysis glide a
    // semitone up or down and land while the inner frame still reports the old pitch, re-pitches that note under its
    // key for as long as the new partials stay coherent and confirmed. Touches no other note.
    class ChordState
    {
    public:
        // Whatever CheckStepCoherence answers when fewer than two harmonics could be judged.
        static constexpr int32_t kUndecided = -1;

        explicit ChordState (int32_t rate);

        void Reset() noexcept;
        void PushSample (float x) noexcept { analysis.PushSample (x); }
        // Once per hop on the frame about to leave, changed in place.
        void Refine (TrackerFrame& frame) noexcept;

        // The key of the note re-pitched now (0 for none).
        uint64_t SteppedKey() const noexcept { return stepped.key; }

    private:
        struct StepProbe
        {
            uint64_t confirmedTime = 0;
            uint64_t glideTime = 0;
            float pitch = 0.0f;
            float levels[3] {};
            int32_t steady = 0;
            int32_t glides = 0;
            int32_t landings = 0;
        };

        struct SteppedNote
        {
            uint64_t key = 0;
            uint64_t commitTime = 0;
            uint64_t confirmTime = 0;
            int32_t fromPitch = 0;
            int32_t toPitch = 0;
            float pitch = 0.0f;
            float levels[3] {};
            std::complex<float> referenceSums[3] {};
            std::complex<float> recentSums[3] {};
            std::complex<float> recentRing[8][3] {};
            float referencePowers[3] {};
            int32_t referenceHops = 0;
            int32_t ringIndex = 0;
            int32_t antiPhaseHops = 0;
            float targetFrequency = 0.0f;
            uint64_t lastSeen = 0;
            uint64_t octaveSince = 0;
        };

        void ClearTracking() noexcept;
        void GiveUp() noexcept;
        void ClearSteppedHead() noexcept;
        bool ProbeStep (StepProbe& q, int32_t d, const TrackerFrame& frame, const TrackerNote& top) noexcept;
        bool SustainStep (const TrackerFrame& frame) noexcept;
        int32_t CheckStepCoherence (uint64_t t) noexcept;
        uint64_t Samples (double seconds) const noexcept;

        uint64_t topKey = 0;
        uint64_t topSince = 0;
        int32_t topPitch = 0;
        StepProbe below;
        StepProbe above;
        SteppedNote stepped;
        int32_t rate;
        HarmonicAnalysis analysis;
    };
}
