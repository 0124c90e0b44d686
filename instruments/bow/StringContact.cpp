/*
 * Advances a plucking finger by one sample, through a spring whose force is solved together with
 * the string's response to it; Update changes the finger's state, so a trial needs a copy.
 */
#include "instruments/bow/StringContact.h"

#include <algorithm>

double PluckingFinger::Update (double T, double vs, double mu)
{
    constexpr double spring = 1300.0;
    const double g = directionGain;
    if (mode == 1)
    {
        const double w = (pullVelocity - vs) * g;
        const double stretch = extension + T * w;
        double f = 0.0;
        if (stretch > 0.0)
        {
            const double damping = extension >= 0.0 ? 0.14 : 0.0;
            f = std::max (0.0, (spring * stretch + damping * w) / ((spring * T + damping) * mu + 1.0));
        }
        force = f;
        // May go negative: that slack has to be taken up before the finger pulls again.
        extension = stretch - T * mu * f;
        if (f >= releaseThreshold)
        {
            mode = f > 0.0 ? 2 : 0;
            // On a still string with mu = 0, 95 % of the travel f / spring is used up when the
            // force has fallen to 5 %.
            releaseTravel = 0.95 * f / spring;
        }
        return f * g;
    }
    if (mode == 2)
    {
        double f = std::max (0.0, (force - spring * T * g * vs) / ((mu + 2.0) * spring * T + 1.0));
        force = f;
        releaseTravel -= 2.0 * T * f;
        if (f < 1e-8 || releaseTravel <= 0.0)
        {
            mode = 0;
            force = 0.0;
            f = 0.0;
        }
        return f * g;
    }
    return force * g;
}
