#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/attack/AttackAnalysisState.h"

#include <array>
#include <cstdint>

namespace attack
{
    // What the attack refinement does with a re-attack that looks borrowed from a rival (rival present, strong,
    // growing, not dominant): mode 1 lets the new key out and gives it a fresh one when confirmed; 2 holds the old
    // key until confirmed; 3 holds it only for a weak re-attack; 4 treats every re-attack as mode 1 does; 5 holds the
    // old key until confirmed or until the window passes.
    struct AttackSettings
    {
        int32_t mode = 2;
        float minGrowth = 1.0f;
        float maxDominance = 0.7f;
        float confirmStrength = 0.85f;
        int32_t confirmWindowMs = 46;
        float minStrength = 0.45f;
        // A second confirmation rule, on the orthogonal fresh energy.
        bool altConfirm = true;
        // The confirmation level follows the re-attack's dominance (never in mode 4).
        bool adaptiveDominance = true;
    };

    // Decides per re-attack whether the new key goes out, the old key is held while a repick candidate may still
    // confirm the attack, or a confirmed attack gets a fresh key of its own (a counter with bit 59 set).
    class AttackRefiner
    {
    public:
        static constexpr uint64_t kKeyFlag = uint64_t { 1 } << 59;

        struct KeySlot
        {
            uint64_t innerKey = 0;
            uint64_t refinedKey = 0;
            uint64_t outKey = 0;
            // Frame times of the latest evaluated re-attack and the latest confirmation; 0 for none.
            uint64_t attackTime = 0;
            uint64_t confirmTime = 0;
            int32_t note = 0;
            AttackNoteRecord attack;
            bool pending = false;
            bool held = false;
        };

        explicit AttackRefiner (int32_t rate) noexcept : rate (rate) {}

        // The record's analysed frame to out with its keys decided; inner is the hop's inner frame.
        void Refine (TrackerFrame& out, const TrackerFrame& inner, const AttackAnalysisRecord& record,
                     const AttackSettings& settings) noexcept;

        void Reset() noexcept;

        const std::array<KeySlot, TrackerFrame::kMaximumNotes>& Slots() const noexcept { return slots; }

    private:
        bool Confirms (const KeySlot& slot, const AttackAnalysisRecord& record, const AttackSettings& settings) const
            noexcept;

        int32_t rate;
        std::array<KeySlot, TrackerFrame::kMaximumNotes> slots {};
        uint64_t keyCounter = 0;
    };
}
