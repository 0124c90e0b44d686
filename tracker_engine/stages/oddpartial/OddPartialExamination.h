#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/oddpartial/OddPartialAnalysis.h"

#include <array>
#include <cstdint>

namespace oddpartial
{
    // What the hop found for one entry of the frame; all zero unless examined.
    struct OddPartialNoteRecord
    {
        // The evidence at the hop's block (frame time / 64) and at the block before.
        OddPartialEvidence current;
        OddPartialEvidence previous;
        // The largest even-onset score of the note number over its last four examined hops.
        float evenOnsetScore = 0.0f;
        uint8_t examined = 0;
        // A note one octave higher began within the last 19 ms.
        uint8_t upperOnsetRecent = 0;
    };

    using OddPartialNoteRecords = std::array<OddPartialNoteRecord, TrackerFrame::kMaximumNotes>;

    // The odd-partial side of the per-hop analysis: examines each low note (40..66, sole with its number) whose upper
    // octave sounds or sounded within 12 ms, and keeps per note number when it was last present, last began and last
    // examined, and its recent even-onset scores. The tables go by note number, not key: a re-keyed note keeps its
    // history. Allocates at construction only.
    class OddPartialExamination
    {
    public:
        explicit OddPartialExamination (int32_t rate);

        void Reset() noexcept;
        // Every input sample, 0 for silence.
        void PushSample (float x) noexcept { analysis.PushSample (x); }
        // Once per hop, after the hop's samples: inner is the inner engine's frame, analysed the attack analysis's
        // re-keyed copy of it (same count and order), whose keys tell which notes are new.
        OddPartialNoteRecords AnalyseHop (const TrackerFrame& inner, const TrackerFrame& analysed) noexcept;

        OddPartialAnalysis& Analysis() noexcept { return analysis; }

    private:
        static constexpr int32_t kNumbers = 128;
        static constexpr int32_t kScoreSlots = 4;

        OddPartialAnalysis analysis;
        std::array<uint64_t, kNumbers> lastPresent {};
        std::array<uint64_t, kNumbers> lastOnset {};
        std::array<std::array<float, kScoreSlots>, kNumbers> scoreRing {};
        std::array<uint64_t, kNumbers> lastExamined {};
        TrackerFrame previousFrame;
        uint64_t upperPresentSpan;
        uint64_t upperOnsetSpan;
    };
}
