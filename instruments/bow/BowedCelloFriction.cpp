/*
 * Works out the friction between the bow's hair and one string for one sample and feeds it back
 * into the string. The first ApplyFriction only decides whether damper bands hold the torsional
 * modes, then hands over to the second. That one gathers the velocity and mobility the bow meets
 * without friction, lets FrictionVelocity settle the slip, and drives the torsional modes and the
 * delay lines with the resulting force. The taps must come from this sample's StepString, since
 * InjectAtBow writes the waves back with the friction added. Ribbons and torsion banks are
 * optional: an empty container selects the simpler model.
 */
#include "instruments/bow/BowedCello.h"

#include "instruments/bow/BowFriction.h"
#include "instruments/bow/BowMath.h"
#include "instruments/bow/StringContactSolver.h"

#include <algorithm>
#include <cmath>

// What the torsional modes of a string see of its damper bands in one sample.
struct BowedCello::TorsionBandHold
{
    int points = 0;
    // Indexed by the bank's point slots, so band point i has its conductance at 5 + i, behind the
    // friction's five; the vectors below count band points from 0.
    std::array<double, BowModalBank::pointSlotCount> conductances {};
    ContactSystem::Vector velocities {};
    ContactSystem::Vector frictionToBand {};
    std::array<ContactSystem::Vector, ContactSystem::maxPoints> kernel {};
    ContactSystem system;
    ContactSystem::Vector free {};
    ContactSystem::Vector perFriction {};
};

void BowedCello::ApplyFriction (int s, double hairVelocity, double normalForce, double frictionForce, double bowPoint,
                                const StringTaps& taps)
{
    // Only while damper bands hold the torsional modes do they need the bands' system, which most samples go
    // without: it is made only then, since its arrays would otherwise be zeroed on every call.
    const auto& contact = rosin.contacts[static_cast<std::size_t> (s)];
    const BowModalBank* bank = torsionBanks.empty() ? nullptr : &torsionBanks[s];
    // The second half keeps the torsional modes stepping after the bow has let go, for as long as
    // the bank's active flag stands.
    const bool engaged = bank != nullptr && ((frictionForce > 0.0 && contact.gain > 0.0) || bank->active != 0);
    const auto& state = strings[s].contactState;
    if (engaged && state.fingerPresent != 0 && (state.bandStrengths[0] > 0.0 || state.bandStrengths[1] > 0.0))
    {
        TorsionBandHold bands;
        ApplyFriction (s, hairVelocity, normalForce, frictionForce, bowPoint, taps, engaged, &bands);
    }
    else
        ApplyFriction (s, hairVelocity, normalForce, frictionForce, bowPoint, taps, engaged, nullptr);
}

void BowedCello::ApplyFriction (int s, double hairVelocity, double normalForce, double frictionForce, double bowPoint,
                                const StringTaps& taps, bool engaged, TorsionBandHold* bands)
{
    auto& string = strings[s];
    const double Z = scaledImpedance[s];
    auto& contact = rosin.contacts[static_cast<std::size_t> (s)];
    const bool hasRibbon = ! ribbons.empty();
    const std::array<double, 5> pointLoad { 0.0, 0.0, 1.0, 0.0, 0.0 };
    // Without a ribbon the middle one of the five points carries the whole load. It lies at
    // bowPoint itself, as the row starts half a hair width before it and advances by quarters.
    const auto& weights = hasRibbon ? ribbons[s].pointWeights : pointLoad;

    // The torsional modes at the friction points across the hair.
    double torsionVelocity = 0.0;
    double torsionMobility = 0.0;
    BowModalBank* bank = torsionBanks.empty() ? nullptr : &torsionBanks[s];
    if (bank != nullptr)
    {
        if (bank->length != bank->targetLength)
        {
            bank->length += bank->glide * (bank->targetLength - bank->length);
            // The glide alone would only creep towards its target; landing on it exactly lets the
            // equality test above end the glide.
            if (std::abs (bank->length - bank->targetLength) <= 1e-10)
                bank->length = bank->targetLength;
        }
        // The length glides on while nothing engages the bank, but the costly design waits until
        // the modes are needed. The else branch further down marks the shapes stale for that
        // moment.
        if (engaged && (bank->length != bank->designedLength || bank->shapesStale != 0))
        {
            DesignModalBank (*bank);
            if (bank->shapesStale != 0)
                RefreshModalShapes (*bank);
        }
        PlaceModalPointRow (*bank, 0, (bowPoint - 0.5 * bowHairWidth) / bank->length, 0.25 * bowHairWidth / bank->length,
                            5);

        // The damper bands hold the torsional modes too: three points each after the five of the friction.
        const auto& state = string.contactState;
        if (bands != nullptr)
        {
            auto& hold = *bands;
            for (int k = 0; k < 2; ++k)
                if (state.bandStrengths[k] > 0.0)
                {
                    // A band's point is kept in samples from the bow, so the bow segment is added
                    // back before the conversion to metres.
                    const auto& band = string.smoothedTargets.bands[k];
                    ModalBandPoints (*bank, hold.conductances, 5 + hold.points,
                                     (band.point + string.smoothedTargets.bowSegment) / string.samplesPerMetre, band.width,
                                     state.bandStrengths[k]);
                    hold.points += 3;
                }
        }

        if (engaged)
        {
            const auto free = bank->FreeStep (weights);
            torsionVelocity = free.velocity;
            torsionMobility = free.mobility;
            const auto& modes = bank->modes;
            if (bands != nullptr)
                for (uint64_t m = 0; m < bank->activeModes; ++m)
                {
                    // These sums build on the zeros of a hold made afresh for the sample. The
                    // kernel is symmetric, so only its lower triangle is filled.
                    const double shape = modes.frictionShape[m];
                    for (int i = 0; i < bands->points; ++i)
                    {
                        const auto& slot = modes.shapes[static_cast<std::size_t> (5 + i)];
                        const double bandShape = modes.weight[m] * slot[m];
                        bands->velocities[i] += bandShape * modes.velocity[m];
                        bands->frictionToBand[i] += shape * bandShape * modes.forceToVelocity[m];
                        for (int j = 0; j <= i; ++j)
                            bands->kernel[i][j] += bandShape * modes.weight[m] * modes.shapes[static_cast<std::size_t> (5 + j)][m]
                                                   * modes.forceToVelocity[m];
                    }
                }
            if (bands != nullptr)
            {
                // The bands' forces f solve (K + 1/g)·f = -(v + k·F) for the friction's force F: what the friction
                // point then sees is the modes held by them.
                ContactSystem::Vector conductances {};
                for (int i = 0; i < bands->points; ++i)
                    conductances[i] = bands->conductances[static_cast<std::size_t> (5 + i)];
                bands->system.Factor (bands->points, bands->kernel, conductances, 1.0);
                // With one band point, K = 1, g = 1, v = 0.4 and k = 0.5, the system is 2: free is
                // 0.2 and perFriction 0.25, so the friction point loses 0.1 of velocity and 0.125
                // of mobility.
                bands->free = bands->system.Solve (bands->velocities);
                bands->perFriction = bands->system.Solve (bands->frictionToBand);
                for (int i = 0; i < bands->points; ++i)
                {
                    torsionVelocity -= bands->frictionToBand[i] * bands->free[i];
                    torsionMobility -= bands->frictionToBand[i] * bands->perFriction[i];
                }
            }
        }
        else
            bank->shapesStale = 1;
    }

    const double stringVelocity = hasRibbon ? ribbons[s].buffers[0].weightedVelocity
                                            : taps.lateral.plainRing2 + taps.lateral.returning;
    const double weightSum = hasRibbon ? ribbons[s].weightSum : 1.0;
    const double dv = hairVelocity - stringVelocity - torsionVelocity;
    // A friction force F moves the contact by F·q/(2·Z), through the string and the torsion
    // together. With Z = 0.5, weightSum = 1 and a mobility of 1, q is 2 and a is 0.25; an f of 0.2
    // then means a force of 0.1.
    const double q = weightSum + 2.0 * Z * torsionMobility;
    const double a = Z / q;

    contact.frictionForce = 0.0;
    contact.slipVelocity = 0.0;
    double f = 0.0;
    if (frictionForce > 0.0 && contact.gain > 0.0)
    {
        // Read before Heat: the friction uses the temperature from before this sample's own
        // heating, which is force times slip and so nothing while the hair sticks (f equals dv).
        const auto reading = rosin.Read (s);
        contact.temperature = reading.mean + rosin.ambientTemperature;
        f = FrictionVelocity (dv, frictionForce, RosinCoefficient (contact.temperature), a, frictionMode,
                              contact.slipDirection);
        contact.frictionForce = 2.0 * a * f;
        contact.slipVelocity = dv - f;
        rosin.Heat (s, reading, contact.frictionForce * contact.slipVelocity);
    }
    else
        contact.slipDirection = 0;

    const double g = f / q;
    const double force = 2.0 * Z * g;
    if (bank != nullptr && force == 0.0)
        bank->CountIdleSample();
    if (bank != nullptr && (force != 0.0 || bank->active != 0))
    {
        bank->active = 1;
        if (force != 0.0)
            bank->idleSamples = 0;
        const int bandPoints = bands != nullptr ? bands->points : 0;
        // Held modes need the bands' forces even in a sample without friction; free modes without
        // friction need no drive.
        if (engaged && (force != 0.0 || bandPoints > 0))
        {
            if (bandPoints == 0)
                bank->DriveAtFriction (force);
            else
            {
                ContactSystem::Vector bandForces;
                // The friction is known only now, so the two solutions are combined here. In the
                // example above, a force of 0.4 gives -(0.2 + 0.25 · 0.4) = -0.3.
                for (int i = 0; i < bandPoints; ++i)
                    bandForces[i] = -(bands->free[i] + bands->perFriction[i] * force);
                auto& modes = bank->modes;
                for (uint64_t m = 0; m < bank->activeModes; ++m)
                {
                    double input = force * modes.frictionShape[m];
                    for (int i = 0; i < bandPoints; ++i)
                        input += bandForces[i] * modes.weight[m] * modes.shapes[static_cast<std::size_t> (5 + i)][m];
                    modes.displacement[m] += modes.forceToDisplacement[m] * input;
                    modes.velocity[m] += modes.forceToVelocity[m] * input;
                }
            }
        }
    }
    // Runs without friction too, because the waves that arrived must still be passed on to the
    // lines.
    InjectAtBow (s, taps, g, normalForce / (2.0 * Z));
}
