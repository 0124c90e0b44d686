#pragma once

#include <array>
#include <cstdint>

// Where the contacts of one string lie for the current sample; positions in samples of delay along the loop.
struct StringContactParams
{
    double bridgeDelay = 0.0; // P0, bridge to the bow's near edge
    double loopLength = 0.0;  // L: positions run from 0 to L/2
    double reflectance = 0.0; // of the far end, per pass
    double pluckPosition = 0.0;
    double fingerPosition = 0.0;
    double fingerboardGap = 0.0; // m under the finger, positive towards the fingerboard
    double lengthScale = 1.0;    // with samplesPerMetre, turns metres into samples
    std::array<double, 2> bandCentres {};
    std::array<double, 2> bandWidths {}; // m

    bool operator== (const StringContactParams&) const = default;
};

// The contacts' state of one string: whether any acts, and the two damper bands' conductance and drive.
struct StringContactState
{
    uint8_t fingerPresent = 0; // a technique acts on the string: the contacts are solved
    uint8_t fingerEngaged = 0; // the stopping finger has touched the string
    double stopBlend = 0.0;    // 0 open loop .. 1 the stopped two-rail loop
    std::array<double, 2> bandStrengths {}; // kg/s; a band acts while above 0
    std::array<double, 2> bandDrives {};    // m/s, the pads' own velocities

    bool operator== (const StringContactState&) const = default;
};

// The left-hand finger on one string: a pad pressed onto the string, which may in turn touch the fingerboard.
struct StoppingFinger
{
    double position = -0.0008;    // m, positive towards the fingerboard; rests at -(restOffset + 0.0008)
    double velocity = 0.0;        // m/s
    double pressingForce = 0.0;   // N, the player's force pushing the finger down
    double lateralVelocity = 0.0; // m/s, the pad's own velocity in the bowing direction
    double restOffset = 0.0;      // m, the gap the finger keeps above the string at rest
    double contactForce = 0.0;    // N, finger on string
    double fingerboardForce = 0.0; // N, fingerboard on string
    double padDeflection = 0.0;   // m
    uint8_t moving = 0;           // cleared when the finger comes to rest
    uint8_t placed = 0;           // has taken its rest height since it was engaged

    bool operator== (const StoppingFinger&) const = default;
};

// A finger that catches the string, pulls it along its axis through a spring of 1300 N/m and lets it slip off.
struct PluckingFinger
{
    int32_t mode = 0;            // 0 free, 1 holding, 2 releasing
    double directionGain = 0.0;  // between the string's velocity and the pulling axis
    double pullVelocity = 0.0;   // m/s along the axis
    double releaseThreshold = 0.0; // N: holding ends when the force reaches it
    double extension = 0.0;      // m of the spring while holding
    double force = 0.0;          // N, never negative
    double releaseTravel = 0.0;  // m left before the string is free

    // One sample against the string's free velocity vs and mobility mu at the finger; returns the force on the
    // string.
    double Update (double T, double vs, double mu);

    bool operator== (const PluckingFinger&) const = default;
};
