#pragma once

#include <cstdint>

// The values of a common-cathode triode stage: plate resistor to the supply, grid resistor from the input, cathode
// resistor bypassed by a capacitor, and the plate coupled through a capacitor into a load resistor.
struct TriodeCircuit
{
    double plateResistor = 200000.0;
    double gridResistor = 220000.0;
    double loadResistor = 220000.0;
    double cathodeResistor = 1000.0;
    double supplyVolts = 300.0;
    double couplingCapacitor = 2.2e-8;
    double cathodeCapacitor = 1e-6;
};

// Dempwolf's triode model: cathode current G (ln(1 + e^(C (Vpk / mu + Vgk))) / C)^gamma, grid current
// Gg (ln(1 + e^(Cg Vgk)) / Cg)^xi + Ig0, plate current their difference.
struct TriodeModel
{
    double g = 1.371e-3;
    double mu = 83.9;
    double gamma = 1.349;
    double c = 4.56;
    double gg = 3.263e-4;
    double xi = 1.156;
    double cg = 11.99;
    double ig0 = 3.917e-8;

    // Currents in amperes and their derivatives, for the plate-cathode and grid-cathode voltages.
    struct Currents
    {
        double cathode, grid;
        // d cathode / d (Vpk / mu + Vgk) and d grid / d Vgk.
        double cathodeSlope, gridSlope;
    };
    Currents Evaluate (double vpk, double vgk) const noexcept;
    // The same with ln c and ln cg given.
    Currents Evaluate (double vpk, double vgk, double logC, double logCg) const noexcept;
};

// The stage solved sample by sample: the node equations of grid, plate and cathode, with both capacitors replaced by
// their trapezoidal companions, by Newton-Raphson in double precision from the last solution. The output is the
// load voltage in volts; the stage starts at its operating point, so silence gives 0.
class TriodeStage
{
public:
    static constexpr int32_t maximumIterations = 50;

    TriodeStage (double sampleRate, const TriodeCircuit& circuit = {}, const TriodeModel& model = {});

    // One input sample in volts at the grid resistor; the load voltage. Non-finite input counts as 0.
    double Process (double input) noexcept;

    // The quiescent node voltages.
    double RestPlate() const noexcept { return restPlate; }
    double RestCathode() const noexcept { return restCathode; }
    double RestGrid() const noexcept { return restGrid; }
    // Newton iterations of all samples so far, and samples so far.
    int64_t TotalIterations() const noexcept { return totalIterations; }
    int64_t Samples() const noexcept { return samples; }

private:
    // Solves for grid, plate and cathode with the capacitors' companion conductances and currents; false when the
    // iteration cap was reached.
    bool Solve (double input, double couplingG, double couplingI, double cathodeG, double cathodeI, int32_t cap,
                int32_t& iterations) noexcept;

    TriodeCircuit circuit;
    TriodeModel model;
    double gridConductance;
    double plateConductance;
    double cathodeConductance;
    // The capacitors' companion conductances.
    double couplingConductance;
    double bypassConductance;
    double logC, logCg;
    // The trapezoidal companions' history currents.
    double couplingHistory = 0.0;
    double cathodeHistory = 0.0;
    double grid = 0.0, plate = 0.0, cathode = 0.0;
    double previousGrid = 0.0, previousPlate = 0.0, previousCathode = 0.0;
    double restGrid = 0.0, restPlate = 0.0, restCathode = 0.0;
    int64_t totalIterations = 0;
    int64_t samples = 0;
};
