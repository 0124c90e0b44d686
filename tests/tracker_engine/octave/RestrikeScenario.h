#pragma once

#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tracker_engine/live/TrackerEngine.h"

#include <cstdint>
#include <vector>

// E2 and E3 plucked together and left ringing, the low E string plucked again at the given times: what the octave
// and identity stages must hear as new notes while the inner stages report one unbroken E2.
namespace restrike_test
{
    constexpr float kLow = 40.0f;
    constexpr float kHigh = 52.0f;
    constexpr double kFirstPluck = 0.05;

    inline std::vector<float> Render (int32_t rate, const std::vector<double>& replucks, double seconds,
                                      uint32_t seed = 5)
    {
        PluckedGuitar guitar (rate, seed);
        const auto pluck = [&guitar, seconds] (double onset, int string, float pitch, float velocity) {
            PluckedNote note;
            note.onset = onset;
            note.duration = seconds;
            note.string = string;
            note.pitch = pitch;
            note.velocity = velocity;
            guitar.Add (note);
        };
        pluck (kFirstPluck, 0, kLow, 0.8f);
        pluck (kFirstPluck, 2, kHigh, 0.7f);
        for (const double t : replucks)
            pluck (t, 0, kLow, 0.8f);
        return guitar.Play (seconds).mono;
    }

    // E2 (script index 0) and E3 (index 1) from shortly after the first pluck; when restartHop is not negative, the
    // inner stages end E2 just before it and start it again under a new key (index 2) from it.
    inline std::vector<ScriptedNote> Script (int32_t rate, int32_t restartHop = -1)
    {
        const auto first = static_cast<int32_t> ((kFirstPluck + 0.01) * rate / live::kHopLength);
        constexpr int32_t kForever = 1 << 30;
        if (restartHop < 0)
            return { { first, kForever, kLow }, { first, kForever, kHigh } };
        return { { first, restartHop - 1, kLow }, { first, kForever, kHigh }, { restartHop, kForever, kLow } };
    }

    // The key of the frame's note at pitch, 0 when there is none.
    inline uint64_t KeyAt (const TrackerFrame& frame, float pitch)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].pitch == pitch)
                return frame.notes[i].key;
        return 0;
    }

    // The hop index of the first frame whose note at pitch leaves with key, -1 when none does.
    inline int32_t FirstHopWith (const std::vector<TrackerFrame>& frames, float pitch, uint64_t key)
    {
        for (size_t k = 0; k < frames.size(); ++k)
            if (KeyAt (frames[k], pitch) == key)
                return static_cast<int32_t> (k);
        return -1;
    }
}
