#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/jointpick/JointPickAnalyser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace jointpick
{
    // A young low note of a hop, with the inner note an octave above it if there is one (keys and ages 0 otherwise).
    struct JointPickCandidate
    {
        PairEvidence evidence;
        uint64_t lowKey = 0;
        uint64_t octaveKey = 0;
        int32_t lowAge = 0;
        int32_t octaveAge = 0;
    };

    struct JointPickAnalysis
    {
        TrackerFrame frame;
        std::array<JointPickCandidate, TrackerFrame::kMaximumNotes> candidates {};
        int32_t count = 0;
    };

    // Follows the ages of the inner notes hop by hop and asks the joint pick analyser about every low note (MIDI
    // 40..66) in its first 72 ms whose octave note, if any, is not itself younger than 48 ms.
    class JointPickHopState
    {
    public:
        // rate is 44100 or 48000; throws what JointPickAnalyser throws.
        explicit JointPickHopState (int32_t rate);

        // Null samples stand for count zeros.
        void PushBlock (const float* samples, size_t count) noexcept { analyser->PushBlock (samples, count); }
        // Once per hop, after the hop's samples.
        JointPickAnalysis Analyse (const TrackerFrame& inner) noexcept;
        void Reset() noexcept;

        const JointPickAnalyser& Analyser() const noexcept { return *analyser; }

    private:
        std::unique_ptr<JointPickAnalyser> analyser;
        std::array<uint64_t, TrackerFrame::kMaximumNotes> keys {};
        std::array<int32_t, TrackerFrame::kMaximumNotes> ages {};
        uint64_t youngLimit;
        uint64_t octaveYoungLimit;
    };
}
