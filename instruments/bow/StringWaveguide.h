#pragma once

#include "instruments/bow/BowDelayLine.h"
#include "instruments/bow/StringContact.h"

#include <cmath>

// What one polarisation step leaves at the bow: the two plain rings read at the bridge delay and the wave returning
// from the far end.
struct PolarisationTaps
{
    double plainRing1 = 0.0; // arriving at the bridge
    double plainRing2 = 0.0; // leaving the bridge, arriving at the bow
    double returning = 0.0;
};

// The far end of a string: loss, dispersion and the reflection.
struct StringTermination
{
    double lossCoef;
    double allpassCoef;
    double secondLossCoef;
    double reflectance;

    // The reflected wave of v, with the states (loss, all-pass, second loss) of one reading.
    double operator() (double v, double* states) const
    {
        double& loss = states[0];
        double& allpass = states[1];
        double& second = states[2];
        loss = lossCoef * loss + (1.0 - lossCoef) * v;
        const double y = allpassCoef * loss + allpass;
        allpass = loss - allpassCoef * y;
        double r = -reflectance * y;
        if (secondLossCoef > 0.0)
        {
            second += secondLossCoef * (y - second);
            r -= (1.0 - reflectance) * second;
        }
        return r;
    }
};

// The part of a polarisation step while a technique acts on the string: the contacts, the two rails beyond the bow,
// and the returning wave blended towards the two-rail loop; returns the returning wave.
double StepStringContacts (BowLineSet& lines, const StringContactParams& params, StringContactState& state,
                           PluckingFinger* pluck, StoppingFinger* finger, const StringTermination& terminate,
                           double returning, double Z, double T, bool normalPass);

// One sample of one polarisation of a string: the far end's loss, dispersion and reflection, the contacts, and the
// returning wave, blended towards the two-rail loop once the contacts hold the string. secondLossCoef above 0
// returns the share 1 - R of the reflection through a further one-pole, the normal polarisation's rest. Either
// finger may be null. Inlined into the string's step: eight players run it for both polarisations of every string
// at every sample.
[[gnu::always_inline]] inline PolarisationTaps StringPolarisationStep (BowLineSet& lines,
                                                                       const StringContactParams& params,
                                                                       StringContactState& state,
                                                                       PluckingFinger* pluck, StoppingFinger* finger,
                                                                       double lossCoef, double allpassCoef,
                                                                       double secondLossCoef, double Z, double T,
                                                                       bool normalPass)
{
    const StringTermination terminate { lossCoef, allpassCoef, secondLossCoef, params.reflectance };
    const double blend = state.stopBlend;

    double returning = 0.0;
    if (! ((blend >= 1.0 || std::isnan (blend)) && state.fingerEngaged != 0))
        returning = terminate (lines.railA.Read (params.loopLength), &lines.filterStates[0]);
    if (state.fingerPresent != 0)
        returning = StepStringContacts (lines, params, state, pluck, finger, terminate, returning, Z, T, normalPass);

    // Both rings are written once a sample, so they share their taps at the bridge delay.
    const auto bridge = lines.plainRing1.TapsAt (params.bridgeDelay);
    const double ring2 = lines.plainRing2.writeIndex == lines.plainRing1.writeIndex
                                 && lines.plainRing2.samples.size() == lines.plainRing1.samples.size()
                             ? lines.plainRing2.Read (bridge)
                             : lines.plainRing2.Read (params.bridgeDelay);
    return { lines.plainRing1.Read (bridge), ring2, returning };
}
