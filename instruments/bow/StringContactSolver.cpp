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
        double weight = 0.0;
        double drive = 0.0;
    };

    ContactPoint MakePoint (const BowLineSet& lines, double loop, double x)
    {
        const double position = std::clamp (x, 2.0, loop / 2.0 - 2.0);
        return { lines.railA.TapsAt (position), lines.railB.TapsAt (loop / 2.0 - position) };
    }

    double Velocity (const BowLineSet& lines, const ContactPoint& p)
    {
        return lines.railA.Read (p.a) + lines.railB.Read (p.b);
    }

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
        if (q.index1 == p.index2)
            return p.fraction * (1.0 - q.fraction);
        if (q.index2 == p.index1)
            return (1.0 - p.fraction) * q.fraction;
        return 0.0;
    }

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
        const double upper = std::min (centre + span / 2.0, high);
        const double lower = std::max (centre - span / 2.0, 2.0);
        const double middle = (upper + lower) / 2.0;
        const double width = upper - lower;
        const double positions[] = { middle - r * width, middle, middle + r * width };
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

    CoupledContactPoint Couple (const BowLineSet& lines, const BandJunction& junction, const ContactPoint& point,
                                double twoZ)
    {
        CoupledContactPoint coupled { point };
        for (int j = 0; j < junction.count; ++j)
            coupled.overlaps[j] = Overlap (point, junction.points[j]);
        ContactSystem::Vector overlaps {};
        std::copy (coupled.overlaps.begin(), coupled.overlaps.end(), overlaps.begin());
        const auto coupling = junction.system.Solve (overlaps);
        std::copy (coupling.begin(), coupling.begin() + maxBandPoints, coupled.coupling.begin());
        double velocity = Velocity (lines, point);
        double self = Overlap (point, point);
        for (int j = 0; j < junction.count; ++j)
        {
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
        for (int j = 0; j < junction.count; ++j)
            junction.increments[j] += coupled.coupling[j] * force / twoZ;
    }
}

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
                const double share = conductances[j] / twoZ;
                inversePivots[j] = share / (1.0 + value * share);
            }
        }
}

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

void ResolveStringContacts (BowLineSet& lines, const StringContactParams& params, const StringContactState& state,
                            bool normalPass, PluckingFinger* pluck, double Z, double T)
{
    const double twoZ = Z + Z;
    const double loop = params.loopLength;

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
            junction.points[0] = MakePoint (lines, loop, params.bandCentres[k]);
            junction.points[0].weight = strengths[k];
            junction.points[0].drive = drive (k);
            junction.count = 1;
        }
    }
    junction.Factor (twoZ);
    ContactSystem::Vector mismatch {};
    for (int j = 0; j < junction.count; ++j)
        mismatch[j] = Velocity (lines, junction.points[j]) - junction.points[j].drive;
    junction.increments = junction.system.Solve (mismatch);

    if (pluck != nullptr && ! normalPass)
    {
        const auto coupled = Couple (lines, junction, MakePoint (lines, loop, params.pluckPosition), twoZ);
        const double force = pluck->Update (T, coupled.freeVelocity, coupled.mobility);
        ApplyCoupledForce (lines, junction, coupled, force, twoZ);
    }

    // The band increments pull the string towards the bands' drives.
    for (int j = 0; j < junction.count; ++j)
        if (junction.count > 1 || junction.points[0].weight > 0.0)
            Inject (lines, junction.points[j], -junction.increments[j]);
}
