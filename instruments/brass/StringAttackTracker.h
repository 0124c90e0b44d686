#pragma once

#include <cstdint>

namespace brass
{
    // Onsets on the guitar while a brass voice plays: envelopes of the whole input, of the voice's own string and of
    // the mixed input alone, a hold-off after each onset and a countdown during which an air puff counts as the
    // note's attack.
    struct StringAttackTracker
    {
        void Prepare (double rate);
        // Forgets the running envelopes, counters and stream, keeping the rate's coefficients.
        void Clear();

        double sampleRate = 0.0;
        double fastCoef = 0.0;
        double slowCoef = 0.0;
        int32_t holdOffSamples = 0;
        double mixFast = 0.0;
        double mixSlow = 0.0;
        double ownFast = 0.0;
        double ownSlow = 0.0;
        double inputFast = 0.0;
        double inputSlow = 0.0;
        int32_t holdOffCounter = 0;
        int32_t retongueCounter = 0;
        uint64_t trackedNoteId = 0;
        // Where the next block of the string plane must start for the envelopes to carry on.
        uint64_t nextStringPosition = 0;
        // 0 no onset tracking, 1 onsets from the mono input only, 2 the string plane.
        int32_t stringMode = 0;
    };
}
