#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <array>
#include <cstdint>

namespace uppermotion
{
    // Evidence, for one sounding low note (MIDI 40..66), that the note twelve semitones above it was just attacked.
    struct UpperCandidate
    {
        int32_t lowerPitch = 0;
        std::array<float, 6> shortEvidence {};
        std::array<float, 6> longEvidence {};
        float upperLevel = 0.0f;
        float unsharedShare = 0.0f;
        float lowerNovelty = 0.0f;
        float upperNovelty = 0.0f;
        float explainedShare = 0.0f;
        float leakGain = 0.0f;
        // Consecutive hops the low note has been analysed for.
        int32_t analysedHops = 0;
    };

    // One hop's inner frame with a candidate per distinct rounded low pitch of it.
    struct UpperCandidateSet
    {
        TrackerFrame frame;
        int32_t count = 0;
        std::array<UpperCandidate, TrackerFrame::kMaximumNotes> candidates {};
    };

    struct UpperConfirmSettings
    {
        enum Mode : uint32_t
        {
            addAbsent = 1,
            rekeyPresent = 2
        };

        enum Check : uint32_t
        {
            levelRise = 1,
            balance = 2,
            unshared = 4,
            lowerAge = 8,
            evenOdd = 16,
            twoStep = 32
        };

        // Which of the six evidence values decides.
        int32_t evidenceIndex = 5;
        float confirmLevel = 0.0f;
        float longWeight = 0.0f;
        float unsharedWeight = 0.0f;
        int32_t confirmHops = 1;
        uint32_t upperModes = 0;
        uint32_t checks = 0;
    };

    // The memory of the upper-note confirmation: which inner key each reported note came from, and per upper key
    // (MIDI 52..78) the note confirmed there and the evidence followed towards the next confirmation.
    struct UpperConfirmState
    {
        static constexpr int32_t kFirstUpper = 52;
        static constexpr int32_t kUpperNotes = 27;
        static constexpr uint64_t kKeyTag = 0xf900000000000000ULL;

        struct KeySlot
        {
            uint64_t inKey = 0;
            uint64_t outKey = 0;
            uint64_t since = 0;
            int32_t pitch = -1;
        };

        struct NoteRecord
        {
            uint64_t key = 0;
            uint64_t inKey = 0;
            uint64_t lowerKey = 0;
            uint64_t confirmTime = 0;
            float level = 0.0f;
            std::array<float, 8> levelRing {};
            int32_t ringIndex = 0;
            uint64_t pendingTime = 0;
            float pendingScore = 0.0f;
            float pendingLevel = 0.0f;
            float pendingLowerNovelty = 0.0f;
            float pendingMeanLevel = 0.0f;
            bool pendingUpperPresent = false;
            int32_t streak = 0;
            bool armed = true;
            bool held = false;
        };

        explicit UpperConfirmState (int32_t sampleRate) noexcept : rate (sampleRate) {}

        void Reset() noexcept
        {
            keyCounter = 0;
            slots = {};
            records = {};
        }

        int32_t rate;
        uint64_t keyCounter = 0;
        std::array<KeySlot, TrackerFrame::kMaximumNotes> slots {};
        std::array<NoteRecord, kUpperNotes> records {};
    };

    // Keeps the frame's keys continuous across hops, confirms at most one upper note a hop from the candidates'
    // evidence (re-keying it when the frame holds it, adding it for a short while when not) and returns the refined
    // frame.
    TrackerFrame ConfirmUpperNotes (UpperConfirmState& state, const UpperCandidateSet& set,
                                    const UpperConfirmSettings& settings) noexcept;
}
