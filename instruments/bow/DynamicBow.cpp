#include "instruments/bow/DynamicBow.h"

#include <cmath>

namespace
{
    struct ModeConstants
    {
        double stiffness;
        double mass;
        double damping;
    };

    // Three modes of the hair ribbon, then one whose shape grows along the hair.
    constexpr std::array<ModeConstants, 4> modeConstants { {
        { 489.5323782940321, 0.002125, 0.2651816851555509 },
        { 1958.1295131761285, 0.002125, 0.5303633703111018 },
        { 4405.791404646289, 0.002125, 0.7955450554666527 },
        { 1350, 0.0035, 0.5651636931013881 },
    } };
}

void DynamicBow::Restart (double sampleRate, double bowStart, double dropHeight)
{
    const double dt = 1.0 / sampleRate;
    timeStep = dt;
    hairSmoothing = 1.0 - std::exp (-dt / 0.018);
    rotationFactor = 1.0 / ((1.5 * dt + 0.024) * dt + 0.0065);
    hairPosition = hairLength * bowStart;
    previousHairPosition = hairPosition;
    hairVelocity = 0.0;
    height = -dropHeight;
    verticalVelocity = 0.0;
    tilt = 0.0;
    angularVelocity = 0.0;
    finiteGap = dropHeight;
    for (std::size_t m = 0; m < modes.size(); ++m)
    {
        const auto& constants = modeConstants[m];
        const double a = 1.0 / ((constants.stiffness * dt + constants.damping) * dt + constants.mass);
        modes[m] = { constants.stiffness, constants.mass, a, a * dt, dt, 0.0, 0.0 };
    }
    engaged = 1;
}
