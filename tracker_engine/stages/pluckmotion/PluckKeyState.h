#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionState.h"

#include <array>
#include <cstdint>

namespace pluckmotion
{
    // When a triggered motion estimate confirms a new pluck.
    struct PluckMotionSettings
    {
        // The hypothesis kind (0..3) whose estimate is used; the state asks for this kind only.
        int32_t kind = 0;
        float newestFloor = 0.34f;
        float previousFloor = 0.1f;
        float partialFloor = 0.14f;
        // The trigger:: flags that allow a new key.
        int32_t triggerMask = 1;
        // A new note keeps the old key when its advantageNewest is below -inheritLimit; below 1 the state also
        // analyses new notes.
        float inheritLimit = 2.0f;
    };

    // The keys of the merge frame's notes, replaced by a fresh key (a count with bit 58 set) when a triggered note's
    // motion estimate shows a change of its harmonic motion at least 44 ms after the note's start. A new inner key
    // within 24 ms of such a key, or a new note whose estimate strongly says the old note goes on, keeps the old key.
    class PluckKeyState
    {
    public:
        static constexpr uint64_t kKeyFlag = uint64_t { 1 } << 58;

        struct Slot
        {
            uint64_t innerKey = 0;
            uint64_t outKey = 0;
            uint64_t start = 0;
            // The last new key; 0 for none.
            uint64_t lastRestrike = 0;
            int32_t number = -1;
        };

        explicit PluckKeyState (int32_t rate) noexcept;

        void Reset() noexcept;
        // The hop's merge frame with its keys replaced.
        TrackerFrame Refine (const PluckMotionHop& hop, const PluckMotionSettings& settings) noexcept;

        uint64_t KeysIssued() const noexcept { return restrikeCount; }

    private:
        std::array<Slot, TrackerFrame::kMaximumNotes> slots {};
        int32_t slotCount = 0;
        uint64_t restrikeCount = 0;
        uint64_t startSpan;
        uint64_t joinSpan;
    };
}
