/*
 * Solves the contacts of one string, damper bands, stopping finger and pluck, against the waves on
 * its two rails and adds the results to the rails. The bands are solved first as one linear
 * system; finger and pluck then see a string whose free velocity and mobility already include the
 * bands. Their forces correct the band increments, which are injected last. The normal pass stores
 * the finger's contact and fingerboard forces, and the other pass takes its friction limits from
 * them, so the normal pass has to come first for these to be current.
 */
#include "instruments/bow/StringContactSolver.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    // A point on the string: its taps on rail A (at delay x) and rail B (at delay L/2 - x).
    struct ContactPoint
    {
        BowDelayLine::Taps a;
        BowDelayLine::Taps b;
        // The damper's conductance and the velocity it pulls towards; both stay 0 at finger and
        // pluck points, whose forces come from their own laws.
        double weight = 0.0;
        double drive = 0.0;
    };

    ContactPoint MakePoint (const BowLineSet& lines, double loop, double x)
    {
        // Keeps points two samples away from both ends. The clamp needs its bounds in order, so
        // the loop must be at least 8 samples long.
        const double position = std::clamp (x, 2.0, loop / 2.0 - 2.0);
        return { lines.railA.TapsAt (position), lines.railB.TapsAt (loop / 2.0 - position) };
    }

    double Velocity (const BowLineSet& lines, const ContactPoint& p)
    {
        return lines.railA.Read (p.a) + lines.railB.Read (p.b);
    }

    // Spreads the increment with the same weights that Read interpolates with, which is what lets
    // Overlap predict its effect on another point.
    void Inject (BowLineSet& lines, const ContactPoint& p, double increment)
    {
        lines.railA.Add (p.a.index1, (1.0 - p.a.fraction) * increment);
        lines.railA.Add (p.a.index2, p.a.fraction * increment);
        lines.railB.Add (p.b.index1, (1.0 - p.b.fraction) * increment);
        lines.railB.Add (p.b.index2, p.b.fraction * increment);
    }

    // How much two points' interpolation kernels share on one rail.
    double RailOverlap (const BowDelayLine::Taps& p, const BowDelayLine::Taps& q)
    {
        if (p.index1 == q.index1)
            return (1.0 - p.fraction) * (1.0 - q.fraction) + p.fraction * q.fraction;
        // The kernels lie one tap apart and share a single tap: with fractions 0.25 for p and 0.5
        // for q the overlap is 0.25·0.5 = 0.125. Kernels further apart share nothing.
        if (q.index1 == p.index2)
            return p.fraction * (1.0 - q.fraction);
        if (q.index2 == p.index1)
            return (1.0 - p.fraction) * q.fraction;
        return 0.0;
    }

    // Inject adds an increment to both rails, so a later reading changes by twice this overlap.
    // The half gives the mean of the velocities before and after, which is the one the contact
    // laws work with. A point on a whole sample has overlap 1 with itself, so a force F moves it
    // by F / twoZ.
    double Overlap (const ContactPoint& p, const ContactPoint& q)
    {
        return 0.5 * (RailOverlap (p.a, q.a) + RailOverlap (p.b, q.b));
    }

    constexpr int maxBandPoints = 6;

    // The band points of one call, their factored system and their solved increments.
    struct BandJunction
    {
        int count = 0;
        std::array<ContactPoint, maxBandPoints> points {};
        ContactSystem system;
        ContactSystem::Vector increments {};

        // Needs points and count filled in; Solve may be used only after it.
        void Factor (double twoZ)
        {
            std::array<ContactSystem::Vector, ContactSystem::maxPoints> overlaps {};
            ContactSystem::Vector conductances {};
            for (int i = 0; i < count; ++i)
            {
                conductances[i] = points[i].weight;
                for (int j = 0; j < count; ++j)
                    overlaps[i][j] = Overlap (points[i], points[j]);
            }
            system.Factor (count, overlaps, conductances, twoZ);
        }
    };

    // Three points of band k over its span, by the three-point Gauss rule of a parabolic pressure across it.
    void DamperBandPoints (ContactPoint* out, const BowLineSet& lines, const StringContactParams& params, int k,
                           double strength, double drive)
    {
        constexpr double r = 0.3273268353539886; // sqrt(3/28)
        const double high = params.loopLength / 2.0 - 2.0;
        const double centre = std::clamp (params.bandCentres[k], 2.0, high);
        const double span = params.bandWidths[k] * lines.samplesPerMetre * params.lengthScale;
        // A band reaching past an end is cut there and its points move into what is left: a centre
        // at 2 with a span of 10 samples covers 2 to 7, with its middle at 4.5.
        const double upper = std::min (centre + span / 2.0, high);
        const double lower = std::max (centre - span / 2.0, 2.0);
        const double middle = (upper + lower) / 2.0;
        const double width = upper - lower;
        const double positions[] = { middle - r * width, middle, middle + r * width };
        // The weights add up to 1, so the band keeps its full strength even when its span is cut.
        const double weights[] = { 7.0 / 30.0, 8.0 / 15.0, 7.0 / 30.0 };
        for (int i = 0; i < 3; ++i)
        {
            out[i] = MakePoint (lines, params.loopLength, positions[i]);
            out[i].weight = weights[i] * strength;
            out[i].drive = drive;
        }
    }

    // A point coupled with the solved bands: its overlaps with them, their response to a force at it, and its free
    // velocity and mobility once the band increments are in.
    struct CoupledContactPoint
    {
        ContactPoint point;
        std::array<double, maxBandPoints> overlaps {};
        std::array<double, maxBandPoints> coupling {};
        double freeVelocity = 0.0;
        double mobility = 0.0;
    };

    // Reads the rails before anything of this solve is injected, and needs the junction factored
    // and its increments solved.
    CoupledContactPoint Couple (const BowLineSet& lines, const BandJunction& junction, const ContactPoint& point,
                                double twoZ)
    {
        CoupledContactPoint coupled { point };
        for (int j = 0; j < junction.count; ++j)
            coupled.overlaps[j] = Overlap (point, junction.points[j]);
        ContactSystem::Vector overlaps {};
        std::copy (coupled.overlaps.begin(), coupled.overlaps.end(), overlaps.begin());
        // The band increments that a unit increment at this point would call up.
        const auto coupling = junction.system.Solve (overlaps);
        std::copy (coupling.begin(), coupling.begin() + maxBandPoints, coupled.coupling.begin());
        double velocity = Velocity (lines, point);
        double self = Overlap (point, point);
        for (int j = 0; j < junction.count; ++j)
        {
            // Band increments are subtracted because they are injected with a minus sign. The same
            // elimination lowers the mobility, since the bands resist a force at this point: with
            // one band point of overlap 1 and conductance twoZ, coupling is 0.5 and the mobility
            // halves.
            velocity -= coupled.overlaps[j] * junction.increments[j];
            self -= coupled.overlaps[j] * coupled.coupling[j];
        }
        coupled.freeVelocity = velocity;
        coupled.mobility = self / twoZ;
        return coupled;
    }

    // A force found at a coupled point goes into the string there and moves the bands' increments with it.
    void ApplyCoupledForce (BowLineSet& lines, BandJunction& junction, const CoupledContactPoint& coupled,
                            double force, double twoZ)
    {
        Inject (lines, coupled.point, force / twoZ);
        // The force raises the mismatch at the bands, so their increments grow in proportion. They
        // are only updated here and reach the rails at the end of ResolveStringContacts.
        for (int j = 0; j < junction.count; ++j)
            junction.increments[j] += coupled.coupling[j] * force / twoZ;
    }
}

// Factors the symmetric matrix overlaps + diag(twoZ / conductance) without square roots, reading
// only the lower triangle. The columns of factor are kept undivided by their pivots, so each use
// multiplies by inversePivots.
void ContactSystem::Factor (int points, const std::array<Vector, maxPoints>& overlaps, const Vector& conductances,
                            double twoZ)
{
    count = points;
    for (int j = 0; j < count; ++j)
        for (int i = j; i < count; ++i)
        {
            double value = overlaps[i][j];
            for (int k = 0; k < j; ++k)
                value -= factor[i][k] * factor[j][k] * inversePivots[k];
            factor[i][j] = value;
            if (i == j)
            {
                // Written with the conductance on top, so a point of conductance 0 gets an inverse
                // pivot of 0 and an increment of 0 instead of a division by zero. One point with
                // overlap 1 and conductance twoZ gets 1 / 2: its damper takes half of the
                // mismatch.
                const double share = conductances[j] / twoZ;
                inversePivots[j] = share / (1.0 + value * share);
            }
        }
}

// Forward substitution with the pivots divided out on the way, then back substitution. Entries
// from count on stay 0, which Couple relies on when it copies a fixed number of them.
ContactSystem::Vector ContactSystem::Solve (const Vector& b) const
{
    Vector x {};
    for (int j = 0; j < count; ++j)
    {
        double value = b[j];
        for (int k = 0; k < j; ++k)
            value -= factor[j][k] * x[k];
        x[j] = inversePivots[j] * value;
    }
    for (int j = count - 1; j >= 0; --j)
    {
        double value = 0.0;
        for (int k = j + 1; k < count; ++k)
            value += factor[k][j] * x[k];
        x[j] -= inversePivots[j] * value;
    }
    return x;
}

namespace
{
    // The pad of a pressed finger damps any difference of velocity between its two edges.
    void DampUnderFingerPad (BowLineSet& lines, const StringContactParams& params, double contactForce, double twoZ)
    {
        const double loop = params.loopLength;
        const auto near = MakePoint (lines, loop, params.fingerPosition);
        // The pad widens with the root of the force: 1 N gives sqrt(0.036 / 4200), about 2.9 mm,
        // converted to samples.
        const double padWidth = lines.samplesPerMetre * params.lengthScale * std::sqrt (0.036 * contactForce / 4200.0);
        const auto far = MakePoint (lines, loop, std::clamp (params.fingerPosition, 2.0, loop / 2.0 - 2.0) - padWidth);
        const double conductance = std::min (0.45 * contactForce, 1.4);
        // The damper's force depends on the velocities it changes, so the divisor holds the
        // mobility of the two edges against each other. Equal and opposite increments leave no net
        // force on the string.
        const double increment = -conductance * (Velocity (lines, far) - Velocity (lines, near))
                                 / (twoZ + conductance * (Overlap (near, near) + Overlap (far, far) - 2.0 * Overlap (near, far)));
        Inject (lines, far, increment);
        Inject (lines, near, -increment);
    }

    // The finger as a mass on a spring pressed onto the string, which it may push onto the fingerboard; returns the
    // force on the string, towards the fingerboard.
    double PressFinger (StoppingFinger& finger, const BowLineSet& lines, const StringContactParams& params,
                        const CoupledContactPoint& point, double T)
    {
        const double loop = params.loopLength;
        const double x = std::clamp (params.fingerPosition, 2.0, loop / 2.0 - 2.0);
        // The string's displacement under the finger, recovered from the velocities on the rails
        // between this point and loop / 2.
        const double y = T * (RailRangeSum (lines.railA, x, loop / 2.0) - RailRangeSum (lines.railB, 0.0, loop / 2.0 - x))
                         + lines.endDisplacement;
        const double rest = finger.restOffset + 0.0008;
        // The finger's mass 0.008, damping 0.8 and spring 52 in implicit Euler form; T·e is its
        // velocity change per newton.
        const double e = 1.0 / ((52.0 * T + 0.8) * T + 0.008);
        const double free = e * (0.008 * finger.velocity + T * (finger.pressingForce - 52.0 * (finger.position + rest)));
        const double penetration = finger.position - y;
        // The pad's force is 4200·penetration + kc·(closing velocity): T takes the spring at the
        // end of the sample, and the second term is damping that grows with depth and vanishes at
        // first touch.
        const double kc = 4200.0 * (T + 3.5 * std::max (penetration, 0.0));
        const double intoBoard = y - params.fingerboardGap;
        const double kb = 110000.0 * (T + 1.2 * std::max (intoBoard, 0.0));
        double p = point.freeVelocity;
        double m = point.mobility;
        // The contact force slows the finger by T·e and moves the string by m per newton, hence
        // their sum in the divisor. The floor at 0 keeps the pad from pulling on the string.
        double contact = std::max (0.0, (4200.0 * penetration + kc * (free - p)) / (1.0 + kc * (T * e + m)));
        double board = 0.0;
        // Asks whether the string, pushed by the pad alone, would press into the fingerboard
        // during this sample.
        if (110000.0 * intoBoard + kb * (p + m * contact) > 0.0)
        {
            // Eliminates the board's force from the string's motion: what remains is a string with
            // another free velocity and a lower mobility. The pad's force is then solved again,
            // because it now meets a stiffer string.
            p = (p - 110000.0 * m * intoBoard) / (1.0 + m * kb);
            m = m / (1.0 + m * kb);
            contact = std::max (0.0, (4200.0 * penetration + kc * (free - p)) / (1.0 + kc * (T * e + m)));
            board = std::max (0.0, 110000.0 * intoBoard + kb * (p + m * contact));
        }
        finger.contactForce = contact;
        finger.fingerboardForce = board;
        finger.velocity = free - T * e * contact;
        finger.position += T * finger.velocity;
        // The tests against exactly 0 can succeed because both forces are floored at 0. Within 2
        // µm and 0.2 mm/s of rest the finger is set exactly at rest.
        if (finger.pressingForce == 0.0 && contact == 0.0 && board == 0.0 && std::abs (finger.position + rest) < 2e-6
            && std::abs (finger.velocity) < 2e-4)
        {
            finger.position = -rest;
            finger.velocity = 0.0;
            finger.padDeflection = 0.0;
            finger.moving = 0;
        }
        return contact - board;
    }

    // The pluck seen from the finger: at the pluck point, coupled to the finger by the cross-mobility.
    struct PluckCoupling
    {
        PluckingFinger* finger;
        const CoupledContactPoint* point;
        double crossMobility;
    };

    // The finger's lateral friction, pad against string and string against fingerboard, regularised over small
    // slips: an affine law f = b0 - b1·v of the string's velocity v under the finger.
    double RubFinger (StoppingFinger& finger, const CoupledContactPoint& point, const PluckCoupling* pluck, double T,
                      double& reaction)
    {
        const double padLimit = 0.48 * finger.contactForce;
        const double boardLimit = 0.52 * finger.fingerboardForce;
        // Friction per unit of slip while neither contact is saturated: the pad reaches its limit
        // at 0.22 m/s of slip, the board at 0.003 m/s.
        const double slope = padLimit / 0.22 + boardLimit / 0.003;
        const double padImpedance = 85000.0 * T + 2.4;
        const double deflection = finger.padDeflection;
        const double s = finger.lateralVelocity;
        const double p = point.freeVelocity;
        const double m = point.mobility;
        double b0 = 0.0;
        double b1 = 0.0;
        // With a still pad or only one rubbing surface, a single slope is enough. It acts in
        // series with the pad's shear impedance and is not limited here; the caller clamps the
        // force.
        if (s == 0.0 || padLimit == 0.0 || boardLimit == 0.0)
        {
            if (slope > 0.0)
            {
                b1 = padImpedance * slope / (padImpedance + slope);
                b0 = -85000.0 * deflection * slope / (padImpedance + slope);
            }
            if (s != 0.0 && padLimit != 0.0)
                b0 += s * b1;
        }
        else
        {
            // One slip scale for both surfaces: 1 N on each gives limits of 0.48 and 0.52 and a
            // slope of about 175.5, so vs is about 0.0057 m/s.
            const double vs = (padLimit + boardLimit) / slope;
            const double spring = 85000.0 * deflection;
            // Tells whether the solution lies above v, by comparing v with the velocity that the
            // friction at v would produce.
            const auto below = [&] (double v)
            {
                const double friction = std::clamp ((s - v) / vs, -1.0, 1.0) * padLimit
                                        + std::clamp (-v / vs, -1.0, 1.0) * boardLimit;
                double velocity = p + m * friction;
                if (pluck != nullptr)
                {
                    // A copy, because Update advances the pluck and this test runs several times
                    // per sample.
                    auto trial = *pluck->finger;
                    velocity += pluck->crossMobility
                                * trial.Update (T, pluck->crossMobility * friction + pluck->point->freeVelocity,
                                                pluck->point->mobility);
                }
                return (friction + spring) / padImpedance + velocity > v;
            };
            double k = 0.0;
            double a = 0.0;
            // Each friction term is a ramp with corners one vs either side of its surface's
            // velocity. Testing the corners tells which piece holds the solution: saturated terms
            // add a constant to a, a sloping one adds to k, giving friction = a - k·v.
            if (below (s + vs))
                a -= padLimit;
            else if (below (s - vs))
            {
                k += padLimit / vs;
                a += padLimit * s / vs;
            }
            else
                a += padLimit;
            if (below (vs))
                a -= boardLimit;
            else if (below (-vs))
                k += boardLimit / vs;
            else
                a += boardLimit;
            // v includes the pad's shear velocity (friction + spring) / padImpedance; eliminating
            // that leaves a law in the string's velocity alone.
            b1 = k / (1.0 + k / padImpedance);
            b0 = (a - spring * k / padImpedance) / (1.0 + k / padImpedance);
        }
        reaction = b1;
        // The string's velocity is p + m·f; putting that into f = b0 - b1·v and solving for f
        // gives this.
        return (b0 - b1 * p) / (1.0 + b1 * m);
    }
}

void ResolveStringContacts (BowLineSet& lines, const StringContactParams& params, const StringContactState& state,
                            StoppingFinger* finger, bool normalPass, PluckingFinger* pluck, double Z, double T)
{
    const double twoZ = Z + Z;
    const double loop = params.loopLength;
    if (normalPass)
        pluck = nullptr;
    // Changes the rails, so it has to come before the bands and the contact points read their
    // velocities.
    if (finger != nullptr && ! normalPass && finger->contactForce > 0.0)
        DampUnderFingerPad (lines, params, finger->contactForce, twoZ);

    BandJunction junction;
    const auto& strengths = state.bandStrengths;
    const auto drive = [&] (int k) { return normalPass ? 0.0 : state.bandDrives[k]; };
    if (strengths[0] > 0.0 && strengths[1] > 0.0)
    {
        DamperBandPoints (&junction.points[0], lines, params, 0, strengths[0], drive (0));
        DamperBandPoints (&junction.points[3], lines, params, 1, strengths[1], drive (1));
        junction.count = 6;
    }
    else
    {
        const int k = strengths[1] > 0.0 ? 1 : 0;
        if (params.bandWidths[k] > 0.0 && strengths[k] > 0.0)
        {
            DamperBandPoints (&junction.points[0], lines, params, k, strengths[k], drive (k));
            junction.count = 3;
        }
        else
        {
            // A band without width, or no active band at all, becomes a single point. With
            // strength 0 its increment and coupling come out as 0, so the code below needs no case
            // for missing bands.
            junction.points[0] = MakePoint (lines, loop, params.bandCentres[k]);
            junction.points[0].weight = strengths[k];
            junction.points[0].drive = drive (k);
            junction.count = 1;
        }
    }
    junction.Factor (twoZ);
    ContactSystem::Vector mismatch {};
    // A damper acts on the string's velocity relative to its pad, so a string already moving at
    // the drive velocity gets no increment.
    for (int j = 0; j < junction.count; ++j)
        mismatch[j] = Velocity (lines, junction.points[j]) - junction.points[j].drive;
    junction.increments = junction.system.Solve (mismatch);

    if (finger == nullptr && pluck == nullptr)
    {
        for (int j = 0; j < junction.count; ++j)
            if (junction.count > 1 || junction.points[0].weight > 0.0)
                Inject (lines, junction.points[j], -junction.increments[j]);
        return;
    }

    CoupledContactPoint fingerPoint;
    CoupledContactPoint pluckPoint;
    if (finger != nullptr)
        fingerPoint = Couple (lines, junction, MakePoint (lines, loop, params.fingerPosition), twoZ);
    if (pluck != nullptr)
        pluckPoint = Couple (lines, junction, MakePoint (lines, loop, params.pluckPosition), twoZ);

    double fingerForce = 0.0;
    double pluckForce = 0.0;
    if (finger != nullptr && normalPass)
        fingerForce = PressFinger (*finger, lines, params, fingerPoint, T);
    else if (finger != nullptr)
    {
        const double limit = 0.48 * finger->contactForce + 0.52 * finger->fingerboardForce;
        double reaction = 0.0;
        // Beyond the limit the finger slips, and the force stays at the limit with its sign.
        if (pluck == nullptr)
            fingerForce = std::clamp (RubFinger (*finger, fingerPoint, nullptr, T, reaction), -limit, limit);
        else
        {
            // The finger and the pluck move each other through the string: solved together.
            double cross = Overlap (fingerPoint.point, pluckPoint.point);
            // The bands also carry motion between the two points, so their share is taken out of
            // the direct overlap.
            for (int j = 0; j < junction.count; ++j)
                cross -= pluckPoint.overlaps[j] * fingerPoint.coupling[j];
            cross /= twoZ;
            const PluckCoupling coupling { pluck, &pluckPoint, cross };
            const double free = RubFinger (*finger, fingerPoint, &coupling, T, reaction);
            // How far the finger's friction falls per unit of velocity that something else gives
            // the string under it.
            const double yielding = reaction / (1.0 + reaction * fingerPoint.mobility);
            auto trial = *pluck;
            // The pluck sees the velocity caused by the finger's force, and a lower mobility,
            // since the finger resists what the pluck does to the string.
            const double trialForce = trial.Update (T, cross * free + pluckPoint.freeVelocity,
                                                    pluckPoint.mobility - cross * cross * yielding);
            const double held = free - cross * yielding * trialForce;
            // The combined solution holds only while the finger does not slip. Otherwise its force
            // is fixed at the limit and the pluck is solved again from its untouched state, so it
            // advances once per sample either way.
            if (std::abs (held) <= limit)
            {
                *pluck = trial;
                pluckForce = trialForce;
                fingerForce = held;
            }
            else
            {
                fingerForce = std::copysign (limit, held);
                pluckForce = pluck->Update (T, cross * fingerForce + pluckPoint.freeVelocity, pluckPoint.mobility);
            }
        }
        // Implicit step of the pad's shear, a spring of 85000 with damping 2.4 balancing the
        // friction; RubFinger reads the result in the next pass.
        finger->padDeflection = (2.4 * finger->padDeflection - T * fingerForce) / (2.4 + 85000.0 * T);
    }
    if (pluck != nullptr && finger == nullptr)
        pluckForce = pluck->Update (T, pluckPoint.freeVelocity, pluckPoint.mobility);

    // Both points were coupled before either force was injected, and both corrections are plain
    // sums, so the order of these two does not matter.
    if (pluck != nullptr)
        ApplyCoupledForce (lines, junction, pluckPoint, pluckForce, twoZ);
    if (finger != nullptr)
        ApplyCoupledForce (lines, junction, fingerPoint, fingerForce, twoZ);

    // The band increments pull the string towards the bands' drives.
    for (int j = 0; j < junction.count; ++j)
        if (junction.count > 1 || junction.points[0].weight > 0.0)
            Inject (lines, junction.points[j], -junction.increments[j]);
}
