#pragma once

#include <array>
#include <cstdint>

struct BowFamilyData;

// A damper band on a string: a harmonic touch or a damping finger.
struct BowPointBlock
{
    double position = 0.0; // meaning depends on kind
    double amount = 0.0;   // 0..12
    double width = 0.0;    // 0..0.024 m
    double offset = 0.0;   // -0.5..0.5
    int32_t kind = 0;      // 0 fraction of the half string, 1 metres below the stop, 2 fraction of the stop,
                           // 3 fraction between the stopping finger and the middle
    uint8_t engaged = 0;
};

// A plucking contact on a string.
struct BowMotionBlock
{
    double position = 0.0; // fraction 0..1 of half the string
    double offset = 0.0;   // -0.5..0.5
    double rate = 0.0;
    uint8_t engaged = 0;
};

// The left-hand finger stopping a string.
struct BowFingerBlock
{
    double position = 0.0; // fraction 0..1 of half the string
    double pressure = 0.0; // 0..10
    double offset = 0.0;   // -0.5..0.5
    double gap = 0.0;      // 0..0.04 m
    uint8_t engaged = 0;
};

// The swell of the current bow stroke.
struct BowStrokeBlock
{
    uint64_t stroke = 0;
    double duration = 0.0;   // s; not a positive number gives 0.45
    double separation = 0.0; // 0..1
    double attack = 0.0;     // s
    uint8_t engaged = 0;
};

// What a player asks of its instrument for the next block. Every value is clamped when the model reads it, and a
// value that is not finite falls back to its default.
struct BowControl
{
    std::array<double, 4> targetFrequency {}; // Hz per string
    double stringPosition = 2.0;     // 0..3, which string or pair the bow is on
    double bowVelocity = 0.0;        // -1.5..1.5 m/s
    double bowForce = 0.0;           // 0..5 N
    double bowBridgeDistance = 0.0;  // m
    double bowTexture = 0.4;         // 0..1
    double restHeight = 0.012;       // -0.025..0.08 m
    double handStiffness = 0.0;      // 0..650 N/m
    std::array<BowPointBlock, 4> pointBlocks {};
    std::array<BowMotionBlock, 4> pluckBlock {};
    std::array<BowFingerBlock, 4> touchBlock {};
    double bowTilt = 0.0;            // -60..60 degrees
    std::array<BowMotionBlock, 4> secondPluckBlock {};
    std::array<BowPointBlock, 4> secondPointBlocks {};
    BowStrokeBlock strokeBlock;
    int32_t bowOnString = 0;         // 1 while a bowed note is driven
};

// The rest record of a family: open strings, the bow at rest at its usual distance from the bridge, no technique.
BowControl MakeDefaultBowControl (const BowFamilyData& data);
