#pragma once

#include "instruments/bow/BowDelayLine.h"
#include "instruments/bow/StringContact.h"

// What one polarisation step leaves at the bow: the two plain rings read at the bridge delay and the wave returning
// from the far end.
struct PolarisationTaps
{
    double plainRing1 = 0.0; // arriving at the bridge
    double plainRing2 = 0.0; // leaving the bridge, arriving at the bow
    double returning = 0.0;
};

// One sample of one polarisation of a string: the far end's loss, dispersion and reflection, the contacts, and the
// returning wave, blended towards the two-rail loop once the contacts hold the string. secondLossCoef above 0
// returns the share 1 - R of the reflection through a further one-pole, the normal polarisation's rest. Either
// finger may be null.
PolarisationTaps StringPolarisationStep (BowLineSet& lines, const StringContactParams& params,
                                         StringContactState& state, PluckingFinger* pluck, StoppingFinger* finger,
                                         double lossCoef, double allpassCoef, double secondLossCoef, double Z, double T,
                                         bool normalPass);
