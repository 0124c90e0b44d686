#pragma once

#include <cstdint>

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
