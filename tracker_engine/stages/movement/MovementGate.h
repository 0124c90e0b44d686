#pragma once

#include "tracker_engine/live/TrackerEngine.h"

#include <cstdint>
#include <vector>

namespace movement
{
    // Decides whether a re-pitch made by the chord refinement stands. When no lower note was struck again just before
    // it, the re-pitch is accepted at once; when one was, the inner pitch is passed for a moment and then the pitch
    // whose harmonics carry more energy in the newest 31 ms wins, once per key. Allocates at construction only.
    class MovementGate
    {
    public:
        explicit MovementGate (int32_t rate);

        void Reset() noexcept;
        // Non-finite samples are stored as 0.
        void PushSample (float x) noexcept;
        // inner is the inner engine's frame, out the frame the chord refinement left; out may become a copy of inner.
        void Apply (const TrackerFrame& inner, TrackerFrame& out) noexcept;

        int32_t WindowLength() const noexcept { return length; }

    private:
        bool NewPitchDominates (const TrackerFrame& inner, const TrackerNote& innerNote, float newPitch) const noexcept;
        float Energy (float frequency) const noexcept;

        int32_t rate;
        int32_t ringIndex = 0;
        int32_t length;
        std::vector<float> raw;
        std::vector<float> window;
        uint64_t lastTime[128] {};
        uint64_t keyAt[128] {};
        uint64_t changeTime[128] {};
        uint64_t candidateKey = 0;
        uint64_t candidateTime = 0;
        uint64_t acceptedKey = 0;
        uint64_t rejectedKey = 0;
    };
}
