#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/repick/RepickAnalysis.h"
#include "tracker_engine/stages/repick/RepickRefiner.h"

#include <memory>
#include <string>

namespace repick
{
    // Gives a note that the stages inside report as one continuing note a fresh key when the input shows it picked
    // again soon after those stages restarted it.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000. Throws std::bad_alloc when the analysis cannot set up its transforms.
        Stream (const RepickSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { analysis.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const RepickSettings& Settings() const noexcept { return settings; }

    private:
        RepickAnalysis analysis;
        RepickRefiner refiner;
        RepickSettings settings;
    };

    // Profile 0 hands back identity::Create (0, ...); every other profile builds identity::Create (3, ...) first and
    // hands it back for profile 1 and for rates other than exactly 44100 and 48000 Hz. Otherwise profile 3 wraps it
    // with the phase-coherence test, any other profile with the energy-growth test. text goes on to the identity
    // stage unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
