#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/attack/ReattackAnalysis.h"
#include "tracker_engine/stages/repick/RepickRefiner.h"
#include "tracker_engine/stages/sustain/SustainAnalysers.h"

#include <array>
#include <cstdint>

namespace attack
{
    // One hop of the attack analysis.
    struct AttackAnalysisRecord
    {
        // The inner frame re-keyed by the sustain logic: same count and order.
        TrackerFrame frame;
        sustain::SustainHopRecord sustain;
        // The hop's re-attacks, indexed like the inner frame's entries.
        std::array<AttackNoteRecord, TrackerFrame::kMaximumNotes> notes {};
        std::array<uint8_t, TrackerFrame::kMaximumNotes> measured {};
    };

    // Runs the sustain stage's logic (with its own repick refiner and the sustain stage's settings, measuring with the
    // recent notes) and measures the re-attacks of the hop. Allocates at construction only.
    class AttackAnalysisState
    {
    public:
        // rate is 44100 or 48000. Throws std::bad_alloc when an analysis cannot set up its transforms.
        explicit AttackAnalysisState (int32_t rate);

        void Reset() noexcept;
        // Every input sample, 0 for silence, before the inner engine takes it.
        void PushSample (float x) noexcept { analysers.PushSample (x); }
        // Once per inner frame, after the hop's samples.
        AttackAnalysisRecord AnalyseHop (const TrackerFrame& inner) noexcept;

        int32_t Rate() const noexcept { return rate; }

    private:
        int32_t rate;
        sustain::SustainAnalysers analysers;
        repick::RepickRefiner refiner;
        ReattackAnalysis reattacks;
    };
}
