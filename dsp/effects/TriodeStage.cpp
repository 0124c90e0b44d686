#include "dsp/effects/TriodeStage.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Newton steps larger than this are shortened, so that a far first guess cannot throw the tube into a region
    // where the exponentials flatten out.
    constexpr double maximumStepVolts = 20.0;
    // A step this short leaves an error of the order of its square (Newton's convergence), far below what reaches
    // the output.
    constexpr double toleranceVolts = 1e-5;

    // (ln(1 + e^z) / k)^p and its derivative in z times k. Far below the knee ln(1 + e^z) is e^z - e^2z / 2 to
    // within e^3z, which spares the logarithm and the power there (where the grid sits for most of a signal).
    struct SoftPower
    {
        double value, slope;
    };
    SoftPower SoftplusPower (double z, double k, double logK, double p) noexcept
    {
        const double e = std::exp (std::min (z, 700.0));
        if (z < -12.0)
        {
            const double l = (e - 0.5 * e * e) / k;
            const double lower = std::exp ((p - 1.0) * (z - 0.5 * e - logK));
            return { lower * l, p * lower * e / (1.0 + e) };
        }
        const double l = (z > 30.0 ? z : std::log1p (e)) / k;
        const double lower = std::pow (l, p - 1.0);
        return { lower * l, p * lower * (z > 30.0 ? 1.0 : e / (1.0 + e)) };
    }
}

TriodeModel::Currents TriodeModel::Evaluate (double vpk, double vgk) const noexcept
{
    return Evaluate (vpk, vgk, std::log (c), std::log (cg));
}

TriodeModel::Currents TriodeModel::Evaluate (double vpk, double vgk, double logC, double logCg) const noexcept
{
    const auto cathodePart = SoftplusPower (c * (vpk / mu + vgk), c, logC, gamma);
    const auto gridPart = SoftplusPower (cg * vgk, cg, logCg, xi);
    return { g * cathodePart.value, gg * gridPart.value + ig0, g * cathodePart.slope, gg * gridPart.slope };
}

TriodeStage::TriodeStage (double sampleRate, const TriodeCircuit& values, const TriodeModel& tube)
    : circuit (values),
      model (tube),
      gridConductance (1.0 / values.gridResistor),
      plateConductance (1.0 / values.plateResistor),
      cathodeConductance (1.0 / values.cathodeResistor),
      couplingConductance (2.0 * values.couplingCapacitor * sampleRate),
      bypassConductance (2.0 * values.cathodeCapacitor * sampleRate),
      logC (std::log (tube.c)),
      logCg (std::log (tube.cg))
{
    // The operating point with both capacitors open, from a rough guess.
    plate = 0.5 * circuit.supplyVolts;
    cathode = 1.0;
    grid = 0.0;
    int32_t iterations = 0;
    Solve (0.0, 0.0, 0.0, 0.0, 0.0, 500, iterations);
    restGrid = grid;
    restPlate = plate;
    restCathode = cathode;
    previousGrid = grid;
    previousPlate = plate;
    previousCathode = cathode;
    // Both capacitors charged to their rest voltages, carrying no current.
    couplingHistory = couplingConductance * restPlate;
    cathodeHistory = bypassConductance * restCathode;
}

bool TriodeStage::Solve (double input, double couplingG, double couplingI, double cathodeG, double cathodeI,
                         int32_t cap, int32_t& iterations) noexcept
{
    const double couplingScale = 1.0 / (1.0 + couplingG * circuit.loadResistor);
    const double inverseMu = 1.0 / model.mu;
    for (iterations = 1; iterations <= cap; ++iterations)
    {
        const auto i = model.Evaluate (plate - cathode, grid - cathode, logC, logCg);
        const double s = i.cathodeSlope, t = i.gridSlope;
        const double f1 = (input - grid) * gridConductance - i.grid;
        const double f2 = (circuit.supplyVolts - plate) * plateConductance - (i.cathode - i.grid)
                          - (couplingG * plate - couplingI) * couplingScale;
        const double f3 = i.cathode - cathode * cathodeConductance - cathodeG * cathode + cathodeI;

        // The Jacobian has no grid-to-plate term; Cramer's rule on the rest.
        const double a11 = -gridConductance - t, a13 = t;
        const double a21 = t - s, a22 = -plateConductance - s * inverseMu - couplingG * couplingScale;
        const double a23 = s * (inverseMu + 1.0) - t;
        const double a31 = s, a32 = s * inverseMu, a33 = -s * (inverseMu + 1.0) - cathodeConductance - cathodeG;
        const double c11 = a22 * a33 - a23 * a32, c12 = a23 * a31 - a21 * a33, c13 = a21 * a32 - a22 * a31;
        const double determinant = a11 * c11 + a13 * c13;
        if (determinant == 0.0 || ! std::isfinite (determinant))
            return false;
        const double r0 = -f1, r1 = -f2, r2 = -f3;
        const double inverse = 1.0 / determinant;
        const double step[3] = {
            (c11 * r0 + a13 * a32 * r1 - a13 * a22 * r2) * inverse,
            (c12 * r0 + (a11 * a33 - a13 * a31) * r1 + (a13 * a21 - a11 * a23) * r2) * inverse,
            (c13 * r0 - a11 * a32 * r1 + a11 * a22 * r2) * inverse,
        };

        const double largest = std::max ({ std::abs (step[0]), std::abs (step[1]), std::abs (step[2]) });
        const double scale = largest > maximumStepVolts ? maximumStepVolts / largest : 1.0;
        grid += scale * step[0];
        plate += scale * step[1];
        cathode += scale * step[2];
        if (largest < toleranceVolts)
            return true;
    }
    iterations = cap;
    return false;
}

double TriodeStage::Process (double input) noexcept
{
    if (! std::isfinite (input))
        input = 0.0;
    const double lastGrid = grid, lastPlate = plate, lastCathode = cathode;
    // The next solution guessed along the line through the last two.
    grid = 2.0 * lastGrid - previousGrid;
    plate = 2.0 * lastPlate - previousPlate;
    cathode = 2.0 * lastCathode - previousCathode;
    previousGrid = lastGrid;
    previousPlate = lastPlate;
    previousCathode = lastCathode;
    int32_t iterations = 0;
    if (! Solve (input, couplingConductance, couplingHistory, bypassConductance, cathodeHistory, maximumIterations,
                 iterations)
        && ! (std::isfinite (grid) && std::isfinite (plate) && std::isfinite (cathode)))
    {
        grid = lastGrid;
        plate = lastPlate;
        cathode = lastCathode;
    }
    totalIterations += iterations;
    ++samples;

    const double output = (couplingConductance * plate - couplingHistory)
                          / (couplingConductance + 1.0 / circuit.loadResistor);
    const double couplingCurrent = output / circuit.loadResistor;
    couplingHistory = couplingConductance * (plate - output) + couplingCurrent;
    const double cathodeCurrent = bypassConductance * cathode - cathodeHistory;
    cathodeHistory = bypassConductance * cathode + cathodeCurrent;
    return output;
}
