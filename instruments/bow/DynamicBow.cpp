/*
 * Advances the bow's stick, hand and hair by one sample at a time and finds the force with which
 * the hair presses on the strings. Restart has to run before Step, because it fills the mode
 * coefficients, time step and rotation factor that Step only reads. Step predicts velocities
 * without a contact force, reduces stick, hand, modes and strings to one penetration, approach
 * velocity and mobility, and passes these to a contact law. The force found then goes back into
 * the stick and the modes, and is kept as the next guess.
 */
#include "instruments/bow/DynamicBow.h"

#include "instruments/bow/ContactLaws.h"

#include <algorithm>
#include <limits>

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

    constexpr double pivotOffset = 0.035; // m from the pivot to the hair's start
    constexpr double inertia = 0.0065;    // kg·m² about the pivot
    constexpr double tiltStiffness = 1.5; // N·m per radian
    constexpr double stickMass = 0.2;     // kg

    // Modes 0..2 are the ribbon's half-sines, mode 3 grows along the hair; the second and third half-sines from the
    // first by the double- and triple-angle identities.
    std::array<double, 4> ModeShapes (double s)
    {
        const double sine = std::sin (M_PI * s);
        const double cosine = std::cos (M_PI * s);
        return { sine, 2.0 * sine * cosine, sine * (3.0 - 4.0 * sine * sine), s };
    }

    double HairFraction (double p)
    {
        return std::clamp (p / DynamicBow::hairLength, 0.0, 1.0);
    }
}

void DynamicBow::Restart (double sampleRate, double bowStart, double dropHeight)
{
    const double dt = 1.0 / sampleRate;
    timeStep = dt;
    hairSmoothing = 1.0 - std::exp (-dt / 0.018);
    // The denominator repeats tiltStiffness and inertia as 1.5 and 0.0065, with 0.024 as the
    // tilt's damping, so a change to those constants has to be made here too.
    rotationFactor = 1.0 / ((1.5 * dt + 0.024) * dt + 0.0065);
    hairPosition = hairLength * bowStart;
    previousHairPosition = hairPosition;
    hairVelocity = 0.0;
    // Up is negative: a dropHeight of 0.01 gives a height of -0.01 and a gap of +0.01.
    height = -dropHeight;
    verticalVelocity = 0.0;
    tilt = 0.0;
    angularVelocity = 0.0;
    finiteGap = dropHeight;
    lastForce = 0.0;
    lastShapes = {};
    for (std::size_t m = 0; m < modes.size(); ++m)
    {
        const auto& constants = modeConstants[m];
        // Taking spring and damper at the end of the sample gives v = a·(m·v0 - k·dt·x0 + dt·F),
        // so a·dt is the velocity gained per newton.
        const double a = 1.0 / ((constants.stiffness * dt + constants.damping) * dt + constants.mass);
        modes[m] = { constants.stiffness, constants.mass, a, a * dt, dt, 0.0, 0.0 };
    }
    engaged = 1;
}

double DynamicBow::Step (double b, double c, double d, double e, double w)
{
    const double T = timeStep;
    const double K = handStiffness;
    const double p = hairPosition;

    std::array<double, 4> free {};
    for (std::size_t m = 0; m < modes.size(); ++m)
    {
        const auto& mode = modes[m];
        free[m] = mode.inverseDenominator * (mode.mass * mode.velocity - mode.stiffness * mode.timeStep * mode.displacement);
    }

    const double s = HairFraction (p);
    const double overhang = std::max ({ p - hairLength, -p, 0.0 });
    const auto shapes = ModeShapes (s);
    // The displacement at the start of the sample belongs to the old hair position, so its shapes
    // are needed too; they are recomputed only if neither the current nor the cached position
    // matches.
    const auto oldShapes = previousHairPosition == p ? shapes
                           : lastShapes.valid != 0 && previousHairPosition == lastShapes.hairPosition
                               ? lastShapes.shapes
                               : ModeShapes (HairFraction (previousHairPosition));
    lastShapes = { shapes, p, 1 };

    // The stick tilts about the pivot; the hand holds it through a spring and a damper.
    const double r = p + pivotOffset;
    const double freeAngular = rotationFactor * (inertia * angularVelocity - tiltStiffness * T * tilt);
    const double freeContactVelocity = verticalVelocity + r * freeAngular + hairVelocity * tilt;
    const double stickMobility = T * (r * r * rotationFactor + 1.0 / stickMass);
    const double handDamping = 1.1 * std::sqrt (K / (r * r / inertia + 1.0 / stickMass)) + 0.012;
    // T·K takes the hand's spring at the end of the sample, so the spring acts like extra damping
    // on the contact velocity.
    const double D = T * K + handDamping;
    const double contactHeight = (previousHairPosition + pivotOffset) * tilt + height;

    // The hand's force changes the velocity it depends on; solving F = spring + b - D·(v +
    // stickMobility·F) for F gives the divisor.
    const double handForce = (K * (restPosition - contactHeight) + b - D * freeContactVelocity) / (1.0 + D * stickMobility);
    const double contactVelocity = freeContactVelocity + stickMobility * handForce;
    const double effectiveMobility = stickMobility / (1.0 + D * stickMobility);

    double penetration = contactHeight - c;
    double approach = contactVelocity - d;
    double mobility = e + effectiveMobility;
    // The parabola is the ribbon's whole static compliance; the loop takes out what its three
    // modes already supply. At s = 0.5 that leaves about 0.00025, and with 0.00024 added the
    // stiffness is about 2040 N/m.
    double hairCompliance = 0.625 * s * (1.0 - s) / 62.0;
    for (std::size_t m = 0; m < modes.size(); ++m)
    {
        const auto& mode = modes[m];
        penetration -= oldShapes[m] * mode.displacement;
        // When the hair has moved, a bent mode meets the strings at another height; dividing that
        // change by T turns it into a velocity.
        approach -= shapes[m] * free[m] + (shapes[m] - oldShapes[m]) * mode.displacement / T;
        mobility += shapes[m] * shapes[m] * mode.mobility;
        if (m < 3)
            hairCompliance -= shapes[m] * shapes[m] / mode.stiffness;
    }
    const double hairStiffness = 1.0 / (std::max (hairCompliance, 0.0) + 0.00024);

    double force = 0.0;
    if (overhang <= 1e-10)
        force = w > 1e-12 ? HuntCrossleyContact (T, hairStiffness, penetration, approach, mobility, w, lastForce)
                          : LinearContact (T, hairStiffness, penetration, approach, mobility);
    const double endPenetration = penetration + T * (approach - mobility * force);
    finiteGap = overhang <= 1e-10 ? -endPenetration : std::hypot (endPenetration, overhang);
    if (std::isnan (finiteGap))
        finiteGap = std::numeric_limits<double>::infinity();

    // The hand's force is evaluated again with the velocity the contact force leaves, so net is
    // the whole force on the stick.
    const double net = K * (restPosition - contactHeight) + b - D * (contactVelocity - effectiveMobility * force) - force;
    verticalVelocity += T * net / stickMass;
    height += T * verticalVelocity;
    // This needs the tilt and angular velocity of the sample's start, so tilt may only be advanced
    // afterwards.
    angularVelocity = rotationFactor * (inertia * angularVelocity - tiltStiffness * T * tilt + T * r * net);
    tilt += T * angularVelocity;

    for (std::size_t m = 0; m < modes.size(); ++m)
    {
        auto& mode = modes[m];
        mode.velocity = free[m] + mode.mobility * shapes[m] * force;
        mode.displacement += T * mode.velocity;
    }

    previousHairPosition = p;
    // Used once: a hair velocity counts for a single step and has to be set again before the next.
    hairVelocity = 0.0;
    lastForce = force;
    return force;
}
