/*
 * Runs one polarisation's contacts when a finger, a band or a pluck acts, then turns the wave at
 * the far end round on the two rails and blends their loop into the returning wave.
 */
#include "instruments/bow/StringWaveguide.h"

#include "instruments/bow/StringContactSolver.h"

double StepStringContacts (BowLineSet& lines, const StringContactParams& params, StringContactState& state,
                           PluckingFinger* pluck, StoppingFinger* finger, const StringTermination& terminate,
                           double returning, double Z, double T, bool normalPass)
{
    if (finger != nullptr)
    {
        ResolveStringContacts (lines, params, state, finger, normalPass, pluck, Z, T);
        if (finger->contactForce > 0.0 || finger->fingerboardForce > 0.0)
            state.fingerEngaged = 1;
    }
    else if (state.bandStrengths[0] > 0.0 || pluck != nullptr || state.bandStrengths[1] > 0.0)
        ResolveStringContacts (lines, params, state, nullptr, normalPass, pluck, Z, T);

    const double half = params.loopLength / 2.0;
    const double farEnd = lines.railA.Read (half);
    const double stopped = lines.railB.Read (half);
    // States 0 to 2 belong to the full-loop reflection the caller may run in the same sample, so
    // this one keeps its own from 3 on.
    const double reflected = terminate (farEnd, &lines.filterStates[3]);
    if (normalPass)
        lines.endDisplacement += T * (farEnd + reflected);
    lines.railB.Write (reflected);

    const double blend = state.stopBlend;
    if (state.fingerEngaged != 0)
    {
        // At blend 0.25, a returning wave of 0.8 and a stopped one of 0.4 give 0.7.
        if (blend >= 1.0)
            returning = stopped;
        else if (blend > 0.0)
            returning += blend * (stopped - returning);
    }
    return returning;
}
