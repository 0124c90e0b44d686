#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/octave/BandPeriodicity.h"
#include "tracker_engine/stages/octave/SourceModel.h"
#include "tracker_engine/stages/octave/SustainCanceller.h"

#include <array>
#include <cstdint>

namespace octave
{
    struct OctaveCandidate
    {
        uint64_t key = 0;
        int32_t lower = 0;
        int32_t upper = 0;
        float score = 0.0f;
    };

    struct OctaveCandidateList
    {
        int32_t count = 0;
        std::array<OctaveCandidate, TrackerFrame::kMaximumNotes> candidates {};
    };

    // Scores, once per hop, every held low note (E2..E4) that has a note 3 to 14 semitones above it: high when the
    // low note's own harmonics and period gained fresh energy that the upper note does not share, as when the low
    // string is plucked again under a ringing upper note. Allocates at construction only.
    class OctaveEvidence
    {
    public:
        // Throws what its analysers throw: std::invalid_argument at a rate other than 44100 or 48000 Hz, or
        // std::runtime_error when the source model's transform cannot be set up.
        explicit OctaveEvidence (int32_t rate);

        void Reset() noexcept;
        // Per input sample; returns the input with the sounding notes' continuation removed.
        float PushSample (float x) noexcept;
        // Once per hop with the inner stage's frame, after the hop's samples were pushed.
        OctaveCandidateList ScoreCandidates (const TrackerFrame& frame) noexcept;

    private:
        struct NoteAgeEntry
        {
            uint64_t key = 0;
            uint64_t firstTime = 0;
            int32_t note = 0;
        };

        float Score (int32_t lower, int32_t upper) const noexcept;

        int32_t rate;
        SustainCanceller canceller;
        BandPeriodicity bands;
        SourceModel source;
        std::array<NoteAgeEntry, TrackerFrame::kMaximumNotes> previousNotes {};
    };
}
