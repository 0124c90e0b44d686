/*
 * Detects a sudden score lead 11 to 13 semitones above the followed note. Find is meant to run
 * once per hop, since it counts consecutive calls with the same result, and a change of note key
 * or pitch resets the whole state, the octave search's fields included.
 */
#include "tracker_engine/scorer/OctaveJumpState.h"

#include <algorithm>

void OctaveJumpState::Reset() noexcept { *this = OctaveJumpState {}; }

int32_t OctaveJumpState::Find (const MonoNote& note, const float* admission, int32_t lowPitch, int32_t highPitch,
                               uint64_t now, double sampleRate) noexcept
{
    if (note.key != noteKey || note.pitch != notePitch)
    {
        Reset();
        noteKey = note.key;
        notePitch = note.pitch;
        noteStartedAt = now;
    }
    if (note.key == 0 || leadStarted)
        return -1;

    const int32_t m = note.pitch;
    // Stamped before the 80 ms wait below returns, so low scores from the note's first moments are
    // remembered.
    for (int32_t q = std::max (m + 11, lowPitch); q <= std::min (m + 13, highPitch); ++q)
        if (admission[q] < 0.4f)
            lowScoreTime[static_cast<size_t> (q - m - 11)] = now;
    if (static_cast<double> (now - noteStartedAt) < 0.08 * sampleRate)
        return -1;

    int32_t best = -1;
    for (int32_t q = lowPitch; q <= highPitch; ++q)
        if (q != m && (best < 0 || admission[q] > admission[best]))
            best = q;
    float second = 0.38f;
    for (int32_t q = lowPitch; q <= highPitch; ++q)
        if (q != m && q != best)
            second = std::max (second, admission[q]);

    // The leader over the whole range must be the octave candidate itself. Against a runner-up at
    // 0.6 it needs 0.75.
    const int32_t interval = best - m;
    bool holds = best >= 0 && interval >= 11 && interval <= 13 && admission[best] >= 0.59f && admission[best] - second >= 0.15f;
    if (holds)
    {
        const uint64_t low = lowScoreTime[static_cast<size_t> (interval - 11)];
        holds = low != 0 && static_cast<double> (now - low) <= 0.03 * sampleRate;
    }
    if (! holds)
    {
        lastResult = -1;
        resultRun = 0;
        return -1;
    }
    if (best != lastResult)
    {
        lastResult = best;
        resultRun = 1;
        return -1;
    }
    resultRun = std::min (resultRun + 1, 3);
    return resultRun >= 2 ? best : -1;
}
