#pragma once

#include "tracker_engine/core_tracker/GuitarTracker.h"
#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/trial/AuditionAnalysis.h"
#include "tracker_engine/stages/trial/AuditionState.h"
#include "tracker_engine/stages/trial/PeriodCheck.h"
#include "tracker_engine/stages/trial/SlideHold.h"

#include <memory>
#include <string>

namespace trial
{
    // The innermost engine of every stage chain: the core guitar tracker, its notes filtered by the legato audition,
    // slides held under one key, and in profiles 1 and 2 re-keyed by the period check (profile 2 also keys re-plucks
    // after a glide). Built by Create; tests build it directly to reach the tracker's scorer.
    class LegatoStream final : public live::TrackerEngine
    {
    public:
        // rate is 44100 or 48000, profile 0..2.
        LegatoStream (int32_t rate, int profile);

        void Process (const float* samples, size_t count, TrackerFrameCallback callback, void* context) override;
        void Reset() override;

        GuitarTracker& Tracker() noexcept { return tracker; }

    private:
        MonoEvidence Evidence() const noexcept;
        void FinishHop (TrackerFrameCallback callback, void* context) noexcept;

        GuitarTracker tracker;
        AuditionAnalysis audition;
        AuditionState auditionState;
        SlideHold slideHold;
        PeriodCheck periodCheck;
        bool periodCheckEnabled;
        live::HopGrid grid;
    };

    // text is not read. Throws std::invalid_argument "Choose a 44.1 or 48 kHz guitar input." for a rate 0.5 Hz or
    // more from both, then "Unknown legato audition profile." for a profile outside 0..2.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
