#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/stringtime/StringTimeState.h"

#include <array>
#include <cstdint>

namespace stringtime
{
    // How a pluck is confirmed. Onset strengths are those of StringTimingResult.
    struct StringTimeSettings
    {
        // The estimate checked: 0 joint, 1 aligned, 2 odd-only.
        int32_t mode = 0;
        // Least strength beyond the best even-only onset.
        float onsetFloor = 0.14f;
        // Least strength of the second strongest odd harmonic.
        float secondFloor = 0.035f;
        // Added to onsetFloor when neither odd-partial refinement gave the note a new key.
        float unhintedMargin = 0.24f;
        // Consecutive passing checks a new key needs.
        int32_t confirmHops = 2;
        // The hints (bits of hint::) that may start a pending pluck.
        int32_t hintMask = 7;
        // Samples by which the onsets of consecutive passing checks may differ.
        int32_t lagTolerance = 256;
        // Least tail gain.
        float tailFloor = 0.04f;
    };

    // The keys of the merge refinement's notes, replaced by a fresh key (a count with bit 57 set) from the hop in
    // which a new pluck of a sounding note is confirmed: hinted at least 44 ms after the note's start, then passing
    // confirmHops checks in a row with consistent onsets within 22 ms of the first hint. A new inner key that follows
    // such a key within 24 ms keeps it.
    class StringTimeKeyState
    {
    public:
        static constexpr uint64_t kKeyFlag = uint64_t { 1 } << 57;

        struct Slot
        {
            uint64_t innerKey = 0;
            uint64_t outKey = 0;
            // When the reported note started or the slot restarted.
            uint64_t start = 0;
            // The last confirmed pluck; 0 for none.
            uint64_t lastRestrike = 0;
            // The first hint of a pluck not yet confirmed; 0 for none.
            uint64_t pending = 0;
            uint64_t lastOddOnset = 0;
            uint64_t lastEvenOnset = 0;
            int32_t number = 0;
            int32_t confirmCount = 0;
            int32_t hints = 0;
        };

        explicit StringTimeKeyState (int32_t rate) noexcept;

        void Reset() noexcept;
        // The hop's merge frame with its keys replaced.
        TrackerFrame Refine (const StringTimeHop& hop, const StringTimeSettings& settings) noexcept;

        uint64_t KeysIssued() const noexcept { return restrikeCount; }

    private:
        bool Check (Slot& slot, const StringTimeNoteRecord& record, const StringTimeSettings& settings,
                    uint64_t now) const noexcept;

        std::array<Slot, TrackerFrame::kMaximumNotes> slots {};
        int32_t slotCount = 0;
        uint64_t restrikeCount = 0;
        uint64_t startSpan;
        uint64_t pendingSpan;
        uint64_t joinSpan;
    };
}
