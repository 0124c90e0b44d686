#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/attack/AttackRefiner.h"
#include "tracker_engine/stages/oddpartial/OddPartialState.h"

#include <array>
#include <cstdint>

namespace oddpartial
{
    // How the odd-partial evidence of a block is formed and used. mode 0: the attack refinement alone; 1: the
    // fundamental with the best upper odd partial, or the two best upper odd partials; 2: the fundamental alone; 3: the
    // upper odd partials alone; 4: the even partials; 5: every examined note counts as evidence 2; 6: no refinement at
    // all. Other modes behave as 1.
    struct OddPartialSettings
    {
        int32_t mode = 1;
        float leadScale = 1.6f;
        float supportScale = 0.65f;
        float shareScale = 0.16f;
        // Evidence a split needs; 0.55 of it is weak evidence. 0 disables splits.
        float splitLevel = 2.5f;
        bool usePreviousBlock = true;
        // Even-onset score from which a new key on a vanished note's number keeps that note's key; 0 disables it.
        float mergeScore = 2.8f;
        // How long such a merge waits for the upper octave's onset to show.
        int32_t holdMs = 7;
    };

    // Settles octave confusions between a low note and its upper octave after the attack refinement: a new key on a
    // vanished low note's number whose onset lies in the even partials keeps that note's key (merge); a continuing low
    // note whose odd-partial evidence turns strong after weak hops gets a fresh key (split, a counter with bit 58 set).
    // Counts, order, pitches and frequencies of the frame never change.
    class OddPartialRefiner
    {
    public:
        static constexpr uint64_t kKeyFlag = uint64_t { 1 } << 58;

        struct NoteMemory
        {
            uint64_t sourceKey = 0;
            uint64_t outputKey = 0;
            uint64_t startTime = 0;
            uint64_t splitTime = 0;
            uint64_t firstExamined = 0;
            int32_t noteNumber = 0;
            int32_t weakHops = 0;
            bool weakSeen = false;
            uint64_t holdUntil = 0;
        };

        explicit OddPartialRefiner (int32_t rate) noexcept;

        // out: the hop's outward frame; inner: the inner frame the hop record was made from in the same hop.
        void Refine (TrackerFrame& out, const TrackerFrame& inner, const OddPartialHopRecord& hop,
                     const OddPartialSettings& settings) noexcept;

        void Reset() noexcept;

        const std::array<NoteMemory, TrackerFrame::kMaximumNotes>& Memory() const noexcept { return memory; }

    private:
        void PassKeys (TrackerFrame& out, const OddPartialHopRecord& hop, const OddPartialSettings& settings,
                       const std::array<float, TrackerFrame::kMaximumNotes>& lead,
                       const std::array<float, TrackerFrame::kMaximumNotes>& low) noexcept;

        attack::AttackRefiner attackRefine;
        std::array<NoteMemory, TrackerFrame::kMaximumNotes> memory {};
        uint64_t keyCounter = 0;
        int32_t rate;
    };
}
