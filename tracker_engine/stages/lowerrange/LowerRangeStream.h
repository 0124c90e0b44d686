#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/jointpick/JointPickRefiner.h"
#include "tracker_engine/stages/lowerrange/LowerRangeSlots.h"
#include "tracker_engine/stages/lowerrange/LowerRangeState.h"

#include <memory>
#include <string>

namespace lowerrange
{
    // How a stream decides: by the lower range evidence, or (jointPickOnly) by the joint pick refinement alone with
    // threshold 0.19 and no added notes.
    struct LowerRangeSettings
    {
        bool jointPickOnly = false;
        LowerRangeEvidence evidence;
    };

    // The outermost stage: restarts the note an octave above a young low note when the joint pick analysis and the
    // lower range evaluator both say it was picked again with the low note.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000; throws what the analysers throw.
        Stream (LowerRangeSettings settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSpan (const float* samples, size_t count) noexcept { state.PushBlock (samples, count); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        LowerRangeSettings Settings() const noexcept { return settings; }

    private:
        LowerRangeSettings settings;
        int32_t rate;
        LowerRangeState state;
        LowerRangeSlots slots;
        jointpick::JointPickRefiner refiner;
    };

    // Profile 3 (and any profile not listed) → evidence kind 0, 4 → kind 1, 5 → kind 2, each with floor 2.0; 6 →
    // the joint pick refinement alone.
    LowerRangeSettings SettingsForProfile (int profile) noexcept;

    // Profiles 0 and 1 go to jointpick::Create unchanged, profile 2 too at 44100 or 48000 Hz, and any profile as 1
    // at another rate; the rest build a stream around corroborate::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
