#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/identity/IdentityMerger.h"
#include "tracker_engine/stages/identity/OnsetConfirmer.h"
#include "tracker_engine/stages/octave/OctaveRestrikeRefiner.h"

#include <cstdint>
#include <memory>
#include <string>

namespace identity
{
    // The identity stage: re-strikes a held low note under a sounding higher note as the octave stage does, and when
    // the inner stages start a note of their own for it 22 to 55 ms later, lets that note keep the re-strike's key
    // unless the raw input shows a second attack (or, with the onset test bypassed, always).
    class Stream : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000. Throws what the octave evidence throws; inner is released then.
        Stream (std::unique_ptr<live::TrackerEngine> inner, int32_t rate, bool bypassOnsetTest);

        void AnalyseSample (float x) noexcept;
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        bool BypassesOnsetTest() const noexcept { return bypassOnsetTest; }

    private:
        octave::OctaveRestrikeRefiner refiner;
        OnsetConfirmer confirmer;
        IdentityMerger merger;
        bool bypassOnsetTest;
    };

    // Profile 1 is the octave stage of profile 2. Every other builds octave::Create (0, text, rate) first and hands
    // it back for profile 0 or a rate other than exactly 44100 or 48000 Hz; otherwise it wraps it, profile 2
    // bypassing the onset test.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
