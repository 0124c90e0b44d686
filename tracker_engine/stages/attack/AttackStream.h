#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/attack/AttackAnalysisState.h"
#include "tracker_engine/stages/attack/AttackRefiner.h"

#include <memory>
#include <string>

namespace attack
{
    // Runs the sustain logic on the inner frames, then holds, lets through or re-keys the re-attacks of notes that
    // were already sounding, so that a neighbour's attack does not restart a ringing note.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000. Throws std::bad_alloc when an analysis cannot set up its transforms.
        Stream (const AttackSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { state.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const AttackSettings& Settings() const noexcept { return settings; }

    private:
        AttackAnalysisState state;
        AttackRefiner refiner;
        AttackSettings settings;
    };

    // The settings of a wrapping profile: 5..10 choose modes 1, 3, 4, 5, 2 without the second confirmation rule and 2
    // with fixed confirmation levels; 4, 11 and up and the negative profiles take the default record.
    AttackSettings SettingsForProfile (int profile) noexcept;

    // Profile 3 hands back sustain::Create (3, ...), profiles 2 and 0 sustain::Create's engines for them, any other
    // profile at a rate other than exactly 44100 or 48000 Hz sustain::Create (3, ...). Otherwise sustain::Create
    // (1, ...) is built and handed back for profile 1, or wrapped. text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
