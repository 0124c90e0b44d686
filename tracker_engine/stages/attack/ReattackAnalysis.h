#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/sustain/SustainAnalysis.h"

#include <array>
#include <cstdint>

namespace attack
{
    // A re-attack's fresh energy 8 ms after its presumed onset, against the same 32 ms after it and against its
    // strongest rival's.
    struct AttackNoteRecord
    {
        float growth = 0.0f;
        float dominance = 0.0f;
        float strength = 0.0f;
        uint8_t rival = 0;
    };

    // One hop's re-attacks, indexed like the inner frame's entries; all zero where nothing was measured.
    struct ReattackMeasures
    {
        std::array<AttackNoteRecord, TrackerFrame::kMaximumNotes> notes {};
        std::array<uint8_t, TrackerFrame::kMaximumNotes> measured {};
    };

    // Finds the notes of 40..76 that the inner engine re-keyed since the previous hop (the old key gone, the new one
    // new) and measures each with the sustain analysis at 8 and 32 ms. Keeps the previous inner frame; allocates
    // nothing.
    class ReattackAnalysis
    {
    public:
        static constexpr int32_t kLowestNote = 40;
        static constexpr int32_t kHighestNote = 76;

        explicit ReattackAnalysis (int32_t rate) noexcept;

        void Reset() noexcept;
        // Once per hop, after the sustain analysis has analysed the same inner frame; then remembers the frame.
        ReattackMeasures Analyse (const sustain::SustainAnalysis& sustain, const TrackerFrame& inner) noexcept;

        const TrackerFrame& PreviousFrame() const noexcept { return previousFrame; }
        // Re-attacks in hops whose frame time is below this (32 ms) are not measured.
        uint64_t FirstMeasuredTime() const noexcept { return firstMeasured; }

    private:
        uint64_t firstMeasured;
        uint64_t shortDelay;
        uint64_t longDelay;
        TrackerFrame previousFrame;
    };
}
