#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/repick/RepickRefiner.h"
#include "tracker_engine/stages/sustain/SustainAnalysers.h"
#include "tracker_engine/stages/sustain/SustainRefinement.h"

#include <memory>
#include <string>

namespace sustain
{
    // The repick stage with a second opinion: a repick candidate re-keys its note only when the note's harmonics show
    // fresh energy that their earlier vibration and the recent neighbouring notes cannot explain.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000; settings.useContextFree chooses which measure is made. Throws std::bad_alloc when an
        // analysis cannot set up its transforms.
        Stream (const SustainSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { analysers.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const SustainSettings& Settings() const noexcept { return settings; }
        const SustainAnalysers& Analysers() const noexcept { return analysers; }

    private:
        SustainAnalysers analysers;
        repick::RepickRefiner refiner;
        SustainSettings settings;
    };

    // Profiles 0, 1 and 2 hand back repick::Create's engines for them; every other profile builds repick::Create
    // (1, ...) first and hands it back at rates other than exactly 44100 and 48000 Hz, else wraps it: profile 4
    // measuring without the recent notes, the others with them. text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
