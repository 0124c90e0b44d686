/*
 * Works out how much of a slip velocity the bow's friction takes away at one contact, and how well
 * the rosin grips at a temperature. FrictionVelocity solves the contact in closed form, without
 * iteration; the one thing it remembers between calls is the caller's slipDirection, so each
 * contact needs its own.
 */
#include "instruments/bow/BowFriction.h"

#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double coefficientAt20 = 1.092263499630147;
    constexpr double viscousSlope = 0.025; // friction coefficient per m/s of slip
    constexpr double criticalSlip = 0.045; // m/s
}

double RosinCoefficient (double celsius)
{
    const double u = std::clamp ((celsius - 16.0) / 46.0, 0.0, 1.0);
    return (1.0 - Smoothstep (u)) * 0.83 + 0.28;
}

double FrictionVelocity (double dv, double normalForce, double c, double a, int32_t mode, int32_t& slipDirection)
{
    const double sigma = dv >= 0.0 ? 1.0 : -1.0;
    const double speed = std::abs (dv);
    if (mode != 1)
    {
        slipDirection = 0;
        if (normalForce * c >= 2.0 * a * speed)
            return dv;
        // The removed velocity R solves 2a·R = N·(c + 0.025·(|dv| - R)), since the drag acts on
        // the slip that is left.
        return sigma * (normalForce * c + viscousSlope * normalForce * speed) / (viscousSlope * normalForce + 2.0 * a);
    }

    const double scaledForce = normalForce * c / coefficientAt20;
    if (scaledForce < 1e-8)
    {
        slipDirection = 0;
        return 0.0;
    }
    const double limit = scaledForce / (2.0 * a);
    const double staticLimit = 0.82 * limit;
    const double dynamicLevel = 0.28 * limit;
    const double viscous = viscousSlope * normalForce / (2.0 * a);
    // A contact already slipping this way stays on the slip curve below the static limit, while
    // the quadratic still has a positive root; with limit at 1 m/s a sticking one lets go above
    // 0.82.
    if (speed > staticLimit || static_cast<int32_t> (sigma) == slipDirection)
    {
        // The slip v solves (1 + l)·v² - U·v - vc·(|dv| - s) = 0 on the curve μ(v) = d + (s - d)·vc/(v + vc) + l·v.
        const double U = speed - dynamicLevel - (1.0 + viscous) * criticalSlip;
        const double D = U * U + 4.0 * (1.0 + viscous) * criticalSlip * (speed - staticLimit);
        if (D >= 0.0)
        {
            const double v = (U + std::sqrt (D)) / (2.0 * (1.0 + viscous));
            if (v > 0.0)
            {
                slipDirection = static_cast<int32_t> (sigma);
                return sigma * (viscous * v + dynamicLevel + (staticLimit - dynamicLevel) * criticalSlip / (v + criticalSlip));
            }
        }
    }
    slipDirection = 0;
    return dv;
}
