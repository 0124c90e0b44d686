#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/repick/RepickCandidate.h"

#include <array>
#include <cstdint>

namespace repick
{
    // Which repick candidates a stage believes. mode 0: phase coherence weighed by the harmonic contrast
    // (a, b, c bound it, the contrast and the novelty); 1: energy growth (a); 2: residual coherence, its contrast and
    // novelty (a, b, c); 3: broadband score, combined score and growth (a, b, c). Modes 0 and 1 take phase-coherence
    // candidates, 2 residual ones, 3 broadband ones; other modes accept nothing.
    struct RepickSettings
    {
        float a = 0.0f;
        float b = 0.0f;
        float c = 0.0f;
        bool requireUnique = true;
        int32_t mode = 0;
    };

    bool AcceptRepickCandidate (const RepickSettings& settings, const RepickCandidate& candidate) noexcept;

    // Gives a note whose inner key continues a fresh key (a counter with bit 61 set) from the hop at which one of its
    // candidates is accepted, at most once per inner key. A new inner key on the same pitch that follows within 14 ms
    // of such a repick takes over the repick's key instead of starting a second note.
    class RepickRefiner
    {
    public:
        static constexpr uint64_t kKeyFlag = uint64_t { 1 } << 61;

        struct KeyRecord
        {
            uint64_t innerKey = 0;
            uint64_t outerKey = 0;
            // Frame time of the hop at which this record's repick key was made; 0 for none.
            uint64_t repickTime = 0;
            int32_t note = 0;
            // No further repick is possible for the inner key.
            bool settled = false;
        };

        explicit RepickRefiner (int32_t rate) : rate (rate) {}

        // Writes inner with its keys refined to out (which may be inner itself).
        void Refine (const TrackerFrame& inner, const RepickCandidateList& candidates, TrackerFrame& out,
                     const RepickSettings& settings) noexcept;

        // Forgets every key; the next repick key is again the first.
        void Reset() noexcept;

        const std::array<KeyRecord, TrackerFrame::kMaximumNotes>& Records() const noexcept { return records; }

    private:
        std::array<KeyRecord, TrackerFrame::kMaximumNotes> records {};
        uint64_t counter = 0;
        int32_t rate;
    };
}
