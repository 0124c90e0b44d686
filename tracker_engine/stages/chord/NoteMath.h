#pragma once

#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <cmath>
#include <cstdint>

namespace chord
{
    inline float PitchFrequency (float pitch) noexcept { return static_cast<float> (live::NoteFrequency (pitch)); }

    // True when f lies within tolerance (Hz) of harmonic n >= 1 of fundamental, n the nearest whole ratio. A
    // fundamental that is not a positive frequency has no harmonics.
    inline bool NearHarmonicOf (float f, float fundamental, float tolerance) noexcept
    {
        if (! (fundamental > 0.0f))
            return false;
        const long n = std::lroundf (f / fundamental);
        return n >= 1 && std::fabs (f - static_cast<float> (n) * fundamental) < tolerance;
    }

    // The first note of the frame with key, or null.
    inline TrackerNote* FindNote (TrackerFrame& frame, uint64_t key) noexcept
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].key == key)
                return &frame.notes[i];
        return nullptr;
    }

    inline const TrackerNote* FindNote (const TrackerFrame& frame, uint64_t key) noexcept
    {
        return FindNote (const_cast<TrackerFrame&> (frame), key);
    }

    // True when a note of the frame other than key lies within distance of pitch.
    inline bool AnotherNoteWithin (const TrackerFrame& frame, uint64_t key, float pitch, float distance) noexcept
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].key != key && std::fabs (frame.notes[i].pitch - pitch) < distance)
                return true;
        return false;
    }
}
