#pragma once

#include "tracker_engine/stages/StageStream.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionState.h"
#include "tracker_engine/stages/stringorder/StringOrderAnalyser.h"
#include "tracker_engine/stages/stringorder/StringOrderKeyState.h"

#include <array>
#include <memory>
#include <string>

namespace stringorder
{
    // Gives a sounding low note a new key when the order and timing of the onsets in its odd partials (its own) and its
    // even partials (shared with the octave above) show it attacked anew while its key went on.
    class Stream final : public stages::StageStream<Stream>
    {
    public:
        static constexpr int32_t kOctaveOnset = 8;

        // rate is 44100 or 48000.
        Stream (const StringOrderSettings& settings, int32_t rate, std::unique_ptr<live::TrackerEngine> inner);

        void AnalyseSample (float x) noexcept
        {
            pluckState.PushSample (x);
            orderAnalyser.PushSample (x);
        }
        void RefineFrame (TrackerFrame& frame) noexcept;
        void ResetStage() noexcept;

        const StringOrderSettings& Settings() const noexcept { return settings; }

        // The pluck motion step's merge frame with the onset-pair evidence of its notes; advances the note memory.
        void AnalyseHop (StringOrderHop& out, const TrackerFrame& inner) noexcept;

    private:
        struct MemoryEntry
        {
            uint64_t key = 0;
            int32_t pitch = 0;
            int32_t flags = 0;
            OnsetPairBlocks own {};
        };

        pluckmotion::PluckMotionState pluckState;
        StringOrderAnalyser orderAnalyser;
        std::array<MemoryEntry, TrackerFrame::kMaximumNotes> entries {};
        std::array<uint64_t, 128> lastOnset {};
        std::array<bool, 128> onsetActive {};
        StringOrderSettings settings;
        StringOrderKeyState keyState;
        // The hop's records, kept here rather than on the audio thread's stack.
        pluckmotion::PluckMotionHop pluckHop;
        StringOrderHop hop;
        uint64_t onsetGap;
    };

    // The settings of a building profile: 6 decides at once without carried flags, 7, 8 and 9 decide by candidates
    // (7 and 9 keeping the candidate's side, 8 and 9 always recording); 10 and 11 decide by variants 1 and 2; 12 tests
    // the pluck motion triggers with lower floors and no lag check; 14 and 15 add trigger flags to the octave onset;
    // 16 decides at once on any odd onset; 5, 13 and the rest take the defaults.
    StringOrderSettings SettingsForProfile (int profile) noexcept;

    // Profiles 0 to 4 go to pluckmotion::Create (0, 1, 2, 3, 5), any other profile too (as 2) at a rate other than
    // exactly 44100 or 48000 Hz; the rest build a stream around pluckmotion::Create (1). text goes on unread.
    std::unique_ptr<live::TrackerEngine> Create (int profile, const std::string& text, double rate);
}
