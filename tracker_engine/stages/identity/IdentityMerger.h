#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/identity/OnsetConfirmer.h"

#include <array>
#include <cstdint>

namespace identity
{
    // A new inner note that may be the same pluck as a note re-struck 22 to 55 ms before it.
    struct MergeCandidate
    {
        // The note's position in the inner frame.
        int32_t index = 0;
        int32_t note = 0;
        uint64_t restrikeTime = 0;
        uint64_t outerKey = 0;
        OnsetMeasure onset;
    };

    using MergeCandidates = std::array<MergeCandidate, TrackerFrame::kMaximumNotes>;

    // The attack a candidate needs to join: at least strength at the re-strike, and no later attack of laterAttack.
    struct MergeLimits
    {
        float strength = 0.0f;
        float laterAttack = 0.0f;
    };

    // Keeps one pluck from becoming two notes: when the inner stages start a note of their own a little after the
    // re-strike identity map re-struck that note, the new note may take the re-strike's key, and keeps it while it
    // lasts.
    class IdentityMerger
    {
    public:
        explicit IdentityMerger (int32_t rate) noexcept;

        void Reset() noexcept;
        // The new notes of inner (mapped: the keys the identity map gave) that may join a re-struck note; none unless
        // the previous hop was seen.
        int32_t FindCandidates (const TrackerFrame& inner, const TrackerFrame& mapped, MergeCandidates& list) const noexcept;
        // out is mapped with the keys this stage gives: a candidate whose onset passes the limits joins.
        void Apply (const TrackerFrame& inner, const TrackerFrame& mapped, const MergeCandidates& list, int32_t count,
                    MergeLimits limits, TrackerFrame& out) noexcept;

    private:
        struct Record
        {
            uint64_t innerKey = 0;
            uint64_t mapKey = 0;
            uint64_t outerKey = 0;
            uint64_t restrikeTime = 0;
            int32_t note = 0;
        };

        int32_t rate;
        std::array<Record, TrackerFrame::kMaximumNotes> records {};
        uint64_t lastFrameTime = 0;
    };
}
