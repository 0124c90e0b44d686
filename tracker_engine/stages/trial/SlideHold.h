#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <cstdint>

namespace trial
{
    // What the core tracker's monophonic part says of a hop.
    struct MonoEvidence
    {
        // The monophonic note's key, 0 when there is none.
        uint64_t noteKey = 0;
        float pitch = 0.0f;
        float level = 0.0f;
        // The estimate confidently continues the monophonic note; the learned scores support its pitch; strongly.
        bool onNote = false;
        bool scored = false;
        bool strong = false;
    };

    // One hop as the slide test sees it; also the candidate the test examines.
    struct SlideHopRecord
    {
        // The hop's single note, 0 when none.
        uint64_t key = 0;
        float pitch = 0.0f;
        uint64_t monoNoteKey = 0;
        float monoPitch = 0.0f;
        float monoLevel = 0.0f;
        bool onNote = false;
        bool scored = false;
        bool strong = false;
        // Consecutive hops in which a doubled report carried the key on.
        int32_t doubled = 0;
    };

    // Keeps a single note alive under its old key for up to 40 ms while the player slides it, following the
    // monophonic pitch, and gives the tracker's note at the arrival pitch that key for as long as it lasts.
    class SlideHold
    {
    public:
        static constexpr int32_t kHistory = 16;

        explicit SlideHold (int32_t rate);

        void Reset() noexcept;

        // Once per hop; removed tells that the legato audition left out a note of the tracker in this hop.
        void Apply (TrackerFrame& frame, const MonoEvidence& evidence, bool removed) noexcept;

        // The history shows the candidate's note sliding: the monophonic pitch moved 1 to 3.5 semitones along a
        // nearly straight path from where the note sat, without a fresh attack.
        bool IsSlide (const SlideHopRecord& candidate) const noexcept;

        int32_t MaxHoldSamples() const noexcept { return maxHoldSamples; }
        int32_t GapSamples() const noexcept { return gapSamples; }

    private:
        const SlideHopRecord& Previous() const noexcept;
        void EndHold() noexcept;

        int32_t maxHoldSamples;
        int32_t gapSamples;
        SlideHopRecord history[kHistory] {};
        int32_t historyIndex = 0;
        uint64_t heldKey = 0;
        uint64_t outputKey = 0;
        uint64_t heldMonoKey = 0;
        uint64_t holdStart = 0;
        uint64_t lastSeen = 0;
        float heldPitch = 0.0f;
        uint64_t aliasFrom = 0;
        uint64_t aliasTo = 0;
    };
}
