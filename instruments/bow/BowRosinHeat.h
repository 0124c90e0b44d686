#pragma once

#include <array>
#include <cstdint>
#include <vector>

// The constants of one kind of rosin cell: two heat states, a surface layer that receives the friction heat and a
// bulk that exchanges heat with it and loses heat to the surroundings.
struct RosinHeatParams
{
    double tickTime = 0.0;        // τ0, s per tick
    double loadCoefficient = 0.0; // tick time over heat capacity
    double surfaceFromBulk = 0.0; // k12, 1/s
    double bulkFromSurface = 0.0; // k21, 1/s
    double bulkLoss = 0.0;        // k2, 1/s
    double fastRate = 0.0;        // λa
    double slowRate = 0.0;        // λb
    std::array<double, 4> tickTransition {}; // one tick, row by row

    bool operator== (const RosinHeatParams&) const = default;
};

struct RosinCell
{
    double surface = 0.0;
    double bulk = 0.0;
    double temperature = 0.0; // the surface state at the last update
    double load = 0.0;
    uint64_t stamp = 0; // tick of the last update

    bool operator== (const RosinCell&) const = default;
};

struct RosinTap
{
    int32_t cell = 0;
    double weight = 0.0;

    bool operator== (const RosinTap&) const = default;
};

// Where one string touches the rosin: four taps on the hair, twenty on the string, and what the friction found.
struct RosinContact
{
    std::array<RosinTap, 24> taps {};
    int32_t tapCount = 8;
    double positionKey = 0.0;
    double widthKey = 0.0;
    std::array<double, 5> weightKeys {};
    uint8_t windowValid = 0;
    int32_t liveBegin = 4; // the string taps from the first to the last point of any weight
    int32_t liveEnd = 4;
    std::array<double, 20> stringBasis {}; // the string taps' spline weights before the points' shares
    uint8_t basisValid = 0;
    uint8_t cellRun = 0; // the string taps' cells run without a gap
    uint64_t loadedTick = 0;
    double gain = 0.0;
    double temperature = 0.0; // °C at the contact
    double frictionForce = 0.0;
    double slipVelocity = 0.0;
    int32_t slipDirection = 0; // +1 or -1 while slipping, 0 while sticking

    bool operator== (const RosinContact&) const = default;
};

// The temperature of the rosin under the bow: 2048 cells along the hair, then 96 along each string.
struct BowRosinHeat
{
    static constexpr int hairCellCount = 2048;
    static constexpr int stringCellCount = 96;
    static constexpr int cellCount = hairCellCount + 4 * stringCellCount;

    RosinHeatParams hairParams;
    RosinHeatParams stringParams;
    double ambientTemperature = 20.0; // °C
    std::vector<RosinCell> cells;
    std::array<RosinContact, 4> contacts {};
    uint64_t now = 0;
    std::array<RosinTap, 4> hairWindow {};
    double hairKey = 0.0;
    uint8_t hairWindowValid = 0;

    BowRosinHeat() = default;
    // At a sample period dt and an ambient temperature in °C.
    BowRosinHeat (double dt, double ambientTemperature);

    // Cold again: every cell at rest, every contact as built.
    void Restart();

    // The cells under string s's contact for this tick: the hair window at hairPosition (m of hair travel), the
    // string window of five points across a band of bandWidth (m) around contactPosition (m), weighted by the hair
    // ribbon's point weights; brings those cells up to date and records the contact's load on them. The heating drive
    // is the normal force, whose square root sets the contact's gain; without it the contact touches no cell.
    void Step (int s, const std::array<double, 5>& pointWeights, double hairPosition, double contactPosition,
               double drive, double bandWidth);

    // The cells under string s's contact as this tick's friction finds them: each tap's weight lowered by the load
    // of its cell (for the hair's taps and the string's from its first to its last point of any weight), their sum,
    // and the mean temperature under them above the surroundings.
    struct Reading
    {
        std::array<double, 24> effectiveWeights;
        double weightTotal;
        double mean;
    };
    Reading Read (int s) const;

    // The friction's power (W) at string s's contact heats its cells, which also even out towards the contact's mean.
    void Heat (int s, const Reading& reading, double power);

    // The parameters of the cell at an index.
    const RosinHeatParams& ParamsOf (int cell) const { return cell < hairCellCount ? hairParams : stringParams; }

    // Brings a cell up to the current tick: the exact solution of its two states over the ticks since its stamp.
    void Advance (RosinCell& cell, const RosinHeatParams& params) const;

    bool operator== (const BowRosinHeat&) const = default;
};
