/*
 * Couples the four strings to the body at the bridge and forms the output sample. BuildBody turns
 * the body modes into resonators and solves the bridge's two-by-two system in advance, which
 * requires the finished impedanceSum. RunBridgeAndBody then finds the bridge's force and velocity
 * from the arriving waves, sends the reflections back into the strings, records the displacement
 * history that DisplacementAtBow reads, and drives the resonators with the force.
 */
#include "instruments/bow/BowedCello.h"

#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>

void BowedCello::BuildBody()
{
    const double scale = ClampOr (bodyScale, 0.94, 1.06, 1.0);
    double compliance = 0.0015;
    double moment = 0.0;
    double rocking = 0.0;
    for (int k = 0; k < bowBodyModeCount; ++k)
    {
        const auto& mode = data->bodyModes[k];
        // The division by 1 + alpha normalises a band-pass whose peak response equals the mode's
        // mobility; scale shifts the mode frequencies together.
        const double omega = 2.0 * M_PI * mode.frequency * scale / sampleRate;
        const double alpha = std::sin (omega) / (2.0 * mode.q);
        auto& filter = bodyFilters[k];
        filter.gain = alpha * mode.mobility / (1.0 + alpha);
        filter.feedback1 = -2.0 * std::cos (omega) / (1.0 + alpha);
        filter.feedback2 = (1.0 - alpha) / (1.0 + alpha);
        // The resonator's output already contains the mobility, so it is divided out here; a
        // mode's mobility must not be zero.
        filter.radiationRatio = mode.radiation / mode.mobility;
        filter.rockingCoupling = mode.rockingCoupling;
        // The gain is a mode's response within the same sample, so these sums form the mobility
        // the bridge meets at once.
        compliance += filter.gain;
        moment += filter.rockingCoupling * filter.gain;
        rocking += filter.rockingCoupling * filter.rockingCoupling * filter.gain;
    }

    // The bridge's mobility [[G, A], [A, B]] against the strings' impedance Z: the inverse of I + Z·M.
    const double z = impedanceSum;
    const double p = 1.0 + z * rocking;
    const double delta = compliance * rocking - moment * moment;
    const double k = 1.0 + z * compliance;
    const double l = compliance + z * delta;
    const double determinant = k * p - (z * moment) * (z * moment);
    bridgeCompliance = compliance;
    bridgeMoments = { moment, rocking };
    // With Z = 1, G = 0.5, A = 0.1 and B = 0.2, the determinant is 1.5 · 1.2 - 0.01 = 1.79 and the
    // first three terms are about 0.670, -0.056 and 0.838. The last three are M times that
    // inverse.
    bridgeSolve = { p / determinant, -z * moment / determinant, k / determinant,
                    l / determinant, moment / determinant, (rocking + z * delta) / determinant };
    bridgeDiagonal = k;
}

BowVoiceSample BowedCello::RunBridgeAndBody (double lateralForce, double normalForce,
                                             const std::array<StringTaps, 4>& arriving)
{
    // The body's free motion at the bridge, in both directions.
    // The sums over the body's modes run in four interleaved parts, which the processor adds side by side.
    std::array<double, 4> lateralParts {};
    std::array<double, 4> normalParts {};
#pragma GCC unroll 20
    for (std::size_t k = 0; k < bodyFilters.size(); ++k)
    {
        lateralParts[k & 3] += bodyFilters[k].state[0];
        normalParts[k & 3] += bodyFilters[k].state[0] * bodyFilters[k].rockingCoupling;
    }
    const double freeLateral = (lateralParts[0] + lateralParts[1]) + (lateralParts[2] + lateralParts[3]);
    const double freeNormal = (normalParts[0] + normalParts[1]) + (normalParts[2] + normalParts[3]);

    const double z = impedanceSum;
    // The force on the bridge is the arriving force less Z times its velocity, and that velocity
    // itself depends on the force; the stored inverse solves both together without a sample of
    // delay.
    const double excessLateral = lateralForce - z * freeLateral;
    const double excessNormal = normalForce - z * freeNormal;
    const double forceLateral = bridgeSolve[0] * excessLateral + bridgeSolve[1] * excessNormal;
    const double forceNormal = bridgeSolve[1] * excessLateral + bridgeSolve[2] * excessNormal;
    const double moment = bridgeMoments[0];
    const double velocityLateral = freeLateral + bridgeCompliance * forceLateral + moment * forceNormal;
    const double velocityNormal = freeNormal + moment * forceLateral + bridgeMoments[1] * forceNormal;

    BowVoiceSample sample;
    sample.lateralBridgeForce = forceLateral;
    for (int s = 0; s < 4; ++s)
    {
        auto& string = strings[s];
        const double a = arriving[s].lateral.plainRing1;
        const double b = arriving[s].normal.plainRing1;
        // The returning wave is the bridge velocity less the arriving wave, so the two add up to
        // the bridge's motion.
        string.lineSets[0].plainRing2.Write (velocityLateral - a);
        sample.drives[s] = (2.0 * a - velocityLateral) * scaledImpedance[s];
        auto& normal = string.lineSets[1];
        normal.plainRing2.Write (velocityNormal - b);

        // The newest waves at the bridge end, from the bow's side and from the bridge's.
        const double increment = (normal.plainRing1.Read (1.0) - normal.plainRing2.Read (1.0)) / sampleRate;
        auto& history = string.historyLine;
        const auto index = static_cast<std::size_t> (string.historyIndex);
        history[index + 1] = history[index] + increment;
        // The entry just written was the last one. Entry 0 stays at zero, so the next pass sums
        // from there and the total carries the difference.
        if (index + 2 == history.size())
        {
            string.historyPassTotal = history[index + 1];
            string.historyIndex = 0;
        }
        else
            ++string.historyIndex;
    }

    std::array<double, 4> radiatedParts {};
#pragma GCC unroll 20
    for (std::size_t k = 0; k < bodyFilters.size(); ++k)
    {
        auto& filter = bodyFilters[k];
        // State 0 was read above as the free motion, so the resonators may advance only after the
        // force is solved.
        const double g = (forceLateral + forceNormal * filter.rockingCoupling) * filter.gain;
        const double x = filter.state[0] + g;
        filter.state[0] = filter.state[1] - filter.feedback1 * x;
        filter.state[1] = -g - filter.feedback2 * x;
        radiatedParts[k & 3] += x * filter.radiationRatio;
    }
    const double radiated = (0.16 * forceLateral + 0.055 * forceNormal)
                            + ((radiatedParts[0] + radiatedParts[1]) + (radiatedParts[2] + radiatedParts[3]));

    auto& highPassed = outputFilterState[0];
    auto& band = outputFilterState[1];
    // Despite its name, highPassed follows the slow part of the signal; subtracting it leaves the
    // high-passed signal, which band then smooths.
    highPassed += outputHighPass * (radiated - highPassed);
    band += outputLowPass * ((radiated - highPassed) - band);
    sample.output = band;
    return sample;
}
