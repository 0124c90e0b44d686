#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/oddpartial/OddPartialRefiner.h"
#include "tracker_engine/stages/oddpartial/OddPartialState.h"

#include <memory>
#include <string>

namespace oddpartial
{
    // The attack stage's work, then the merges and splits of low notes' keys by odd- and even-partial evidence, so
    // that a fresh onset in the even partials of a low note is credited to its upper octave and one in the odd
    // partials restarts the low note.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        // rate is 44100 or 48000. Throws std::bad_alloc when an analysis cannot set up its transforms.
        Stream (const OddPartialSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept { state.PushSample (x); }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const OddPartialSettings& Settings() const noexcept { return settings; }

    private:
        OddPartialState state;
        OddPartialRefiner refiner;
        OddPartialSettings settings;
        // The hop's record, kept here rather than on the audio thread's stack.
        OddPartialHopRecord hop;
    };

    // The settings of a profile: 5 merges only; 6, 7 and 8 judge by the fundamental, the upper odd partials and the
    // even partials; 9 by the current block alone; 10 only lets odd partials overrule the attack analysis's rival; 11
    // never merges by even-onset score; 2 leaves the analysed frame and 3 the attack refinement (the stages that run
    // this analysis themselves ask for those two); 4, 12 and up and the negative profiles take the full refinement.
    OddPartialSettings SettingsForProfile (int profile) noexcept;

    // Profiles 3, 2 and 0 hand back attack::Create (4, 3, 0, ...); any other profile at a rate other than exactly
    // 44100 or 48000 Hz attack::Create (4, ...). Otherwise attack::Create (1, ...) is built and handed back for
    // profile 1, or wrapped. text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
