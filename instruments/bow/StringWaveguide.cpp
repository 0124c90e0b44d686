#include "instruments/bow/StringWaveguide.h"

#include "instruments/bow/StringContactSolver.h"

#include <cmath>

namespace
{
    struct Termination
    {
        double lossCoef;
        double allpassCoef;
        double secondLossCoef;
        double reflectance;

        // Loss, dispersion and the reflection, with the states (loss, all-pass, second loss) of one reading.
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
}

PolarisationTaps StringPolarisationStep (BowLineSet& lines, const StringContactParams& params,
                                         StringContactState& state, PluckingFinger* pluck, StoppingFinger* finger,
                                         double lossCoef, double allpassCoef, double secondLossCoef, double Z, double T,
                                         bool normalPass)
{
    const Termination terminate { lossCoef, allpassCoef, secondLossCoef, params.reflectance };
    const double blend = state.stopBlend;
    const double loop = params.loopLength;

    double returning = 0.0;
    if (! ((blend >= 1.0 || std::isnan (blend)) && state.fingerEngaged != 0))
        returning = terminate (lines.railA.Read (loop), &lines.filterStates[0]);

    if (state.fingerPresent != 0)
    {
        if (finger != nullptr)
        {
            ResolveStringContacts (lines, params, state, finger, normalPass, pluck, Z, T);
            if (finger->contactForce > 0.0 || finger->fingerboardForce > 0.0)
                state.fingerEngaged = 1;
        }
        else if (state.bandStrengths[0] > 0.0 || pluck != nullptr || state.bandStrengths[1] > 0.0)
            ResolveStringContacts (lines, params, state, nullptr, normalPass, pluck, Z, T);

        const double half = loop / 2.0;
        const double farEnd = lines.railA.Read (half);
        const double stopped = lines.railB.Read (half);
        const double reflected = terminate (farEnd, &lines.filterStates[3]);
        if (normalPass)
            lines.endDisplacement += T * (farEnd + reflected);
        lines.railB.Write (reflected);

        if (state.fingerEngaged != 0)
        {
            if (blend >= 1.0)
                returning = stopped;
            else if (blend > 0.0)
                returning += blend * (stopped - returning);
        }
    }

    // Both rings are written once a sample, so they share their taps at the bridge delay.
    const auto bridge = lines.plainRing1.TapsAt (params.bridgeDelay);
    const double ring2 = lines.plainRing2.writeIndex == lines.plainRing1.writeIndex
                                 && lines.plainRing2.samples.size() == lines.plainRing1.samples.size()
                             ? lines.plainRing2.Read (bridge)
                             : lines.plainRing2.Read (params.bridgeDelay);
    return { lines.plainRing1.Read (bridge), ring2, returning };
}
