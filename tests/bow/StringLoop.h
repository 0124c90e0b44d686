#pragma once

#include "instruments/bow/BowInstrument.h"

#include <array>
#include <vector>

// One sample of a built instrument with its bow lifted: the strings, the event forces at their bridge ends, the
// strings' waves passing under the hair, the bridge and the body, in the order the voice runs them.
inline BowVoiceSample StepStrings (BowedCello& cello, const std::array<double, 4>* event = nullptr)
{
    cello.GlideStrings();
    std::array<BowedCello::StringTaps, 4> taps;
    double lateralForce = 0.0;
    double normalForce = 0.0;
    for (int s = 0; s < 4; ++s)
    {
        taps[s] = cello.StepString (s);
        const double twoZ = 2.0 * cello.scaledImpedance[s];
        normalForce += twoZ * taps[s].normal.plainRing1;
        lateralForce += twoZ * taps[s].lateral.plainRing1;
    }
    if (event != nullptr)
        for (int s = 0; s < 4; ++s)
        {
            taps[s].lateral.plainRing1 += (*event)[s] / (2.0 * cello.scaledImpedance[s]);
            lateralForce += (*event)[s];
        }
    for (int s = 0; s < 4; ++s)
        cello.InjectAtBow (s, taps[s], 0.0, 0.0);
    return cello.RunBridgeAndBody (lateralForce, normalForce, taps);
}

// The lateral bridge force of count samples after a force of newtons on one string's bridge end.
inline std::vector<float> BridgeForceAfterImpulse (BowedCello& cello, int string, double newtons, int count)
{
    std::array<double, 4> event {};
    event[string] = newtons;
    std::vector<float> force (count);
    for (int i = 0; i < count; ++i)
        force[i] = static_cast<float> (StepStrings (cello, i == 0 ? &event : nullptr).lateralBridgeForce);
    return force;
}
