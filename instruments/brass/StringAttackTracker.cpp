/*
 * Prepare derives the two envelope speeds and the onset hold-off from the sample rate; Clear
 * returns the running state to zero without touching them.
 */
#include "instruments/brass/StringAttackTracker.h"

#include <cmath>

namespace brass
{
    void StringAttackTracker::Prepare (double rate)
    {
        *this = {};
        sampleRate = rate;
        fastCoef = 1.0 - std::exp (-1.0 / (0.0007 * rate));
        slowCoef = 1.0 - std::exp (-1.0 / (0.026 * rate));
        // 45 ms, or 2160 samples at 48000 Hz.
        holdOffSamples = (int32_t) (0.045 * rate);
    }

    void StringAttackTracker::Clear()
    {
        mixFast = mixSlow = ownFast = ownSlow = inputFast = inputSlow = 0.0;
        holdOffCounter = retongueCounter = 0;
        trackedNoteId = 0;
        nextStringPosition = 0;
        stringMode = 0;
    }
}
