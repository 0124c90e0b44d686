#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/stringorder/StringOrderAnalyser.h"

#include <array>
#include <cstdint>

namespace stringorder
{
    struct StringOrderSettings
    {
        // Flags (the pluck motion triggers 1, 2, 4 and the octave onset 8) that start the onset-pair analysis.
        uint32_t testMask = 8;
        // Variants (bit k: variant k) the analysis is asked for.
        uint32_t analysisMask = 5;
        // A note's flags of the hop before also count, through the carried analysis.
        bool carryFlags = true;
        bool balanceTest = true;
        // The analysis variant that decides.
        int32_t variant = 0;
        // 0: decide at once; 1, 2: record a candidate when the two orders balance, 2 keeping its side; 3, 4: always
        // record a candidate and decide in the hop after, 4 keeping its side.
        int32_t sideMode = 1;
        float minOddStrength = 2.02f;
        float minOddExcess = 0.3f;
        float minOddShare = 0.64f;
        float balanceThreshold = 0.27f;
        float balanceWeight = 1.14f;
        // The narrow variant must place the odd onset within 5.5 ms of the deciding one.
        bool lagCheck = true;
    };

    struct NoteOrderEvidence
    {
        int32_t flags = 0;
        int32_t carriedFlags = 0;
        OnsetPairBlocks own {};
        OnsetPairBlocks carried {};
    };

    struct StringOrderHop
    {
        TrackerFrame frame;
        std::array<NoteOrderEvidence, TrackerFrame::kMaximumNotes> notes {};
    };

    // The keys of the hop's frame, replaced by a fresh key (a count with bit 57 set) when the onset pairs show the
    // note's odd partials attacked anew inside its key's life, at least 44 ms after the key began. A new inner key
    // within 24 ms of such a key keeps it.
    class StringOrderKeyState
    {
    public:
        static constexpr uint64_t kKeyFlag = uint64_t { 1 } << 57;

        struct Slot
        {
            uint64_t innerKey = 0;
            uint64_t outKey = 0;
            uint64_t keyTime = 0;
            uint64_t rekeyTime = 0;
            uint64_t candidateTime = 0;
            int32_t pitch = -1;
            int32_t candidateSide = -1;
        };

        explicit StringOrderKeyState (int32_t rate) noexcept;

        void Reset() noexcept;
        TrackerFrame Assign (const StringOrderHop& hop, const StringOrderSettings& settings) noexcept;

        // Whether group side of the deciding variant's blocks shows an odd onset strong and clean enough inside the
        // slot's key, and (with lagCheck) where the narrow variant places it.
        bool RekeyTest (const Slot& slot, const OnsetPairBlocks& blocks, int32_t side, uint64_t now,
                        const StringOrderSettings& settings) const noexcept;

        uint64_t KeysIssued() const noexcept { return keyCounter; }

    private:
        std::array<Slot, TrackerFrame::kMaximumNotes> slots {};
        int32_t slotCount = 0;
        uint64_t keyCounter = 0;
        int32_t rate;
        uint64_t startSpan;
        uint64_t joinSpan;
    };
}
