#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/octave/OctaveEvidence.h"

#include <array>
#include <cstdint>

namespace octave
{
    // Gives each note of the inner frame the key it leaves with: its own key, until its octave candidate is accepted
    // in two of three hops and the note is re-struck under a fresh key (bit 60 set). A re-struck note waits for three
    // low hops and 70 ms before the next re-strike. When the inner stage starts a key of its own for the same note
    // within 22 ms of a re-strike, that key takes the fresh one, so one pluck stays one note.
    class RestrikeIdentityMap
    {
    public:
        static constexpr uint64_t kKeyFlag = uint64_t (1) << 60;

        explicit RestrikeIdentityMap (int32_t rate) noexcept;

        void Reset() noexcept;
        // decided holds the candidates after the profile's decision: at least 10 accepted, below 4 low.
        void Apply (const TrackerFrame& inner, const OctaveCandidateList& decided, TrackerFrame& out) noexcept;

    private:
        struct Record
        {
            uint64_t innerKey = 0;
            uint64_t outerKey = 0;
            uint64_t time = 0;
            int32_t note = 0;
            int32_t acceptBits = 0;
            int32_t lowHops = 0;
            bool armed = true;
            bool fresh = false;
        };

        int32_t rate;
        float threshold = 10.0f;
        uint64_t issued = 0;
        std::array<Record, TrackerFrame::kMaximumNotes> records {};
    };
}
