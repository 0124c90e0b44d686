#pragma once

#include <array>
#include <cstdint>

// One flexible mode of the bow, stepped by implicit Euler.
struct BowMode
{
    double stiffness = 0.0;      // a0, N/m
    double mass = 0.0;           // a1
    double inverseDenominator = 0.0; // a2 = 1/((k·h + r)·h + m)
    double mobility = 0.0;       // a3 = a2·h
    double timeStep = 0.0;       // a4 = h
    double displacement = 0.0;
    double velocity = 0.0;

    bool operator== (const BowMode&) const = default;
};

// The bow as a body: a stick held by the hand that tilts about a pivot before the hair, and four flexible modes,
// landing on the strings at the hair position.
struct DynamicBow
{
    static constexpr double hairLength = 0.625; // m

    double restPosition = 0.0;  // x0, m, where the hand holds the bow; negative above the strings
    double handStiffness = 0.0; // N/m
    std::array<BowMode, 4> modes {};
    double timeStep = 0.0;
    double rotationFactor = 0.0; // implicit-Euler factor of the tilt
    double hairSmoothing = 0.0;
    double hairPosition = 0.0; // m along the hair
    double previousHairPosition = 0.0;
    double hairVelocity = 0.0;
    double height = 0.0; // of the stick at the pivot; the strings' rest line is 0, positive presses into them
    double verticalVelocity = 0.0;
    double tilt = 0.0; // radians
    double angularVelocity = 0.0;
    double finiteGap = 0.0; // hair to strings after the last step, positive while apart
    uint8_t engaged = 0;
    double lastForce = 0.0; // on the strings in the last step

    // The mode shapes at the hair position of the last step, which the next step needs again as the old ones.
    struct ShapesAt
    {
        std::array<double, 4> shapes {};
        double hairPosition = 0.0;
        uint8_t valid = 0;

        bool operator== (const ShapesAt&) const = default;
    };
    ShapesAt lastShapes;

    // At rest above the strings, dropHeight over them, at bowStart of the hair; keeps the hand's rest position and
    // stiffness.
    void Restart (double sampleRate, double bowStart, double dropHeight);

    // One sample against the strings: the hand's pressing force, then the strings' displacement, velocity and
    // mobility at the contact, and the felt width of the hair (1e-12 or less: a linear contact). Returns the normal
    // force between hair and strings and leaves the gap after the step in finiteGap.
    double Step (double pressingForce, double stringDisplacement, double stringVelocity, double stringMobility,
                 double feltWidth);

    bool operator== (const DynamicBow&) const = default;
};
