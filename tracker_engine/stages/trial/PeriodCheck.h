#pragma once

#include "tracker_engine/live/TrackerEngine.h"
#include "tracker_engine/stages/trial/PeriodAnalyser.h"

#include <cstdint>

namespace trial
{
    // Finds the moment a note is plucked again soon after a glide, from harmonics 3 to 10 jumping above their recent
    // median.
    class RepluckDetector
    {
    public:
        RepluckDetector() { Reset(); }

        void Reset() noexcept;

        // The MIDI note re-plucked in this hop, or -1.
        int32_t Update (uint64_t time, int32_t rate, const PeriodEstimate& estimate, const HarmonicLevels& harmonics,
                        float hint) noexcept;

    private:
        struct HopRecord
        {
            PeriodEstimate estimate;
            HarmonicLevels harmonics;
            bool voiced = false;
        };

        HopRecord records[16] {};
        uint64_t glideTime = 0;
        uint64_t lastRepluck = 0;
        int32_t index = 0;
        uint32_t previousMask = 0;
    };

    // Gives the notes keys of its own, merges the notes a glide leaves behind into the gliding note (which carries the
    // precisely measured pitch), and, with re-pluck keying, gives a note plucked again after a glide a fresh key.
    class PeriodCheck
    {
    public:
        PeriodCheck (int32_t rate, bool repluckKeying);

        void Reset() noexcept;

        void PushSample (float x) noexcept { analyser.PushSample (x); }

        // Once per hop: removed tells that the legato audition left out a note, hint is the monophonic pitch (0 when
        // it is not valid). Rewrites the frame.
        void Apply (TrackerFrame& frame, bool removed, float hint) noexcept;

        // Starts a glide when the history shows a stable pitch moving smoothly away from a reported note.
        void DetectGlide (const PeriodEstimate& estimate, uint64_t time) noexcept;

    private:
        struct HopRecord
        {
            float pitch = 0.0f;
            float firstHarmonicPitch = 0.0f;
            float level = 0.0f;
            uint64_t nearestKey = 0;
            bool stable = false;
        };

        struct KeyPair
        {
            uint64_t in = 0;
            uint64_t out = 0;
        };

        struct Glide
        {
            uint64_t key = 0;
            uint64_t startTime = 0;
            uint64_t lastMatch = 0;
            float startPitch = 0.0f;
            float currentPitch = 0.0f;
            uint64_t others[6] {};
        };

        // The output key the previous hop gave an input key, 0 when none.
        uint64_t PreviousOutputKey (uint64_t inputKey) const noexcept;

        int32_t rate;
        int32_t historyIndex = 0;
        int32_t mapCount = 0;
        bool repluckKeying;
        PeriodAnalyser analyser;
        RepluckDetector repluck;
        uint64_t newNoteTimes[128] {};
        HopRecord history[16] {};
        KeyPair keyMap[6] {};
        Glide glide;
        uint64_t nextKey = 1;
        uint64_t glideLimit;
        uint64_t idleLimit;
        uint64_t newNoteLimit;
        uint64_t afterGlideLimit;
        uint64_t repluckSpacing;
    };
}
