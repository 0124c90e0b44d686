/*
 * Steps the damped torsional modes of a string once per sample, so that a friction force can drive
 * them and read back their velocity at its point. Init sizes the rows and lets DesignModalBank
 * turn the current length into coefficients, while the Place functions fill each point slot's
 * shape row. In a sample FreeStep comes first: it blends the rows into frictionShape, which
 * DriveAtFriction then pushes through. activeModes bounds the loops over modes, and shapesStale
 * says that the shape rows do not reach that far until RefreshModalShapes has run.
 */
#include "instruments/bow/BowModalBank.h"

#include "instruments/bow/BowLanes.h"
#include "instruments/bow/BowMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// All rows get the same size, so the lane loops can load any of them at the same offset.
// DesignModalBank caps its mode count at this size, so later length changes need no allocation.
void BowTorsionModes::Assign (std::size_t count)
{
    for (auto* row : { &displacement, &velocity, &frictionShape, &displacementStep, &velocityToDisplacement,
                       &displacementToVelocity, &velocityStep, &forceToDisplacement, &forceToVelocity, &weight })
        row->assign (count, 0.0);
    for (auto& row : shapes)
        row.assign (count, 0.0);
}

// Leaves the coefficients and weights alone, so the modes can be driven again without a new
// design. The shape rows do go, so whoever calls this must also empty the point slots, as
// BowModalBank::ClearState does.
void BowTorsionModes::ClearState()
{
    for (auto* row : { &displacement, &velocity, &frictionShape })
        std::fill (row->begin(), row->end(), 0.0);
    for (auto& row : shapes)
        std::fill (row.begin(), row.end(), 0.0);
}

// torsionQ has to be above 0.5: at 0.5 the damping ratio is 1, dampedShare is 0 and its inverse
// infinite. The rows are sized before the design because the design caps its mode count at their
// size.
void BowModalBank::Init (double rate, double stringLength, double speed, double ratio, double torsionQ,
                         double glideCoefficient)
{
    sampleRate = rate;
    waveSpeed = speed;
    torsionRatio = ratio;
    damping = 0.5 / torsionQ;
    dampedShare = std::sqrt (1.0 - damping * damping);
    inverseDampedShare = 1.0 / dampedShare;
    glide = glideCoefficient;
    // Keeps every full-weight mode below half the sample rate. At 48000 Hz the first term is
    // 21600, so 16000 is taken; at 22050 Hz it is 9922.5 and decides.
    cutoff = std::min (0.45 * rate, 16000.0);
    length = stringLength;
    targetLength = stringLength;
    // This is the cutoff over the fundamental, speed / (2·length). For 0.7 m, 1000 m/s and a
    // cutoff of 16000 Hz the fundamental is about 714 Hz and the ratio 22.4, so 22 modes are
    // allocated.
    modes.Assign (static_cast<std::size_t> (std::trunc (2.0 * length * cutoff / waveSpeed)));
    // Mode 1 decays slowest, since each mode's decay rate grows with its frequency. With a
    // fundamental of 714 Hz and a damping of 0.01 the rate is about 45 per second, and 20 time
    // constants at 48000 Hz are about 21400 samples.
    const double slowestRate = damping * 2.0 * M_PI * waveSpeed / (2.0 * length);
    restingSamples = static_cast<uint32_t> (std::ceil (20.0 * rate / slowestRate));
    // Zero before the design, because a holdModes still set would otherwise keep the previous
    // count, which may exceed the new rows.
    activeModes = 0;
    DesignModalBank (*this);
    ClearState();
    holdModes = 0;
}

// Jumps straight to targetLength. holdModes is cleared before the design so that the mode count
// can shrink to what that length needs.
void BowModalBank::Restart()
{
    length = targetLength;
    holdModes = 0;
    shapesStale = 0;
    DesignModalBank (*this);
    ClearState();
}

void BowModalBank::ClearState()
{
    modes.ClearState();
    // -1 is at least 1 away from every valid position, so the next placement counts each slot as
    // moved and writes its zeroed shape row again.
    pointPositions.fill (-1.0);
    // With no slot placed, no shape is out of date. Left set by the design, the flag would make
    // PlaceModalPoints store positions without computing shapes.
    shapesStale = 0;
    active = 0;
    idleSamples = 0;
}

namespace
{
    // Two doubles side by side, for the last modes of a step that runs four at a time.
    using BowLanePair = double __attribute__ ((vector_size (16)));

    using ::LoadLanes;
    using ::StoreLanes;

    // A row's entry m need not be aligned for a vector type; memcpy makes the load valid at any
    // offset.
    [[gnu::always_inline]] inline void LoadLanes (BowLanePair& v, const double* p)
    {
        std::memcpy (&v, p, sizeof v);
    }

    [[gnu::always_inline]] inline void StoreLanes (double* p, const BowLanePair& v)
    {
        std::memcpy (p, &v, sizeof v);
    }

    // The friction points that have a share in this sample, and their shares.
    struct SharedRows
    {
        // Only the first count entries of rows and shares are set.
        std::array<const double*, 5> rows;
        std::array<double, 5> shares;
        int count = 0;
    };

    // The free step of as many modes from m as Lanes holds, their shape at the friction points, and each mode's
    // part of the velocity and mobility there.
    template <typename Lanes>
    [[gnu::always_inline]] inline void TorsionFreeModes (BowTorsionModes& modes, std::size_t m,
                                                         const SharedRows& shared, Lanes& velocity, Lanes& mobility)
    {
        Lanes shape {}, row;
        for (int k = 0; k < shared.count; ++k)
        {
            // Blends the points into one shape per mode: with shares 0.25 and 0.75, a mode's shape
            // is 0.25 of the first row's entry plus 0.75 of the second's.
            LoadLanes (row, shared.rows[static_cast<std::size_t> (k)] + m);
            shape += shared.shares[static_cast<std::size_t> (k)] * row;
        }
        Lanes weight, x, v, xStep, vToX, xToV, vStep, toV;
        LoadLanes (weight, modes.weight.data() + m);
        LoadLanes (x, modes.displacement.data() + m);
        LoadLanes (v, modes.velocity.data() + m);
        LoadLanes (xStep, modes.displacementStep.data() + m);
        LoadLanes (vToX, modes.velocityToDisplacement.data() + m);
        LoadLanes (xToV, modes.displacementToVelocity.data() + m);
        LoadLanes (vStep, modes.velocityStep.data() + m);
        LoadLanes (toV, modes.forceToVelocity.data() + m);
        // The weight goes into the shape once. It therefore counts once in what is read at the
        // friction point and once more in the push that TorsionDrive makes through frictionShape.
        shape *= weight;
        // Both results come from the old x and v. displacementStep holds the matrix entry less 1,
        // which is why x is added back.
        const Lanes freeX = x + xStep * x + vToX * v;
        const Lanes freeV = xToV * x + vStep * v;
        StoreLanes (modes.displacement.data() + m, freeX);
        StoreLanes (modes.velocity.data() + m, freeV);
        StoreLanes (modes.frictionShape.data() + m, shape);
        // A force F adds forceToVelocity·shape·F to the mode's velocity, and the point sees that
        // times shape again. The caller can therefore expect velocity + mobility·F at the point
        // after DriveAtFriction (F).
        velocity = shape * freeV;
        mobility = shape * shape * toV;
    }

    // Four modes at a time, each lane summing its own quarter of the modes; the quarters are added at the end.
    [[gnu::always_inline]] inline BowModalBank::AtFriction TorsionFreeStep (BowTorsionModes& modes, std::size_t count,
                                                                           const std::array<double, 5>& shares)
    {
        // A point of no share adds a zero to a shape that starts at +0 and so never is -0: it changes nothing, and
        // most samples give the hair's first points none.
        SharedRows shared;
        for (std::size_t k = 0; k < 5; ++k)
            if (shares[k] != 0.0)
            {
                shared.rows[static_cast<std::size_t> (shared.count)] = modes.shapes[k].data();
                shared.shares[static_cast<std::size_t> (shared.count++)] = shares[k];
            }

        BowLanes velocitySums {};
        BowLanes mobilitySums {};
        std::size_t m = 0;
        // With 11 modes this loop takes modes 0 to 7, the pair 8 and 9, and the last loop mode 10.
        for (; m + 4 <= count; m += 4)
        {
            BowLanes velocity, mobility;
            TorsionFreeModes (modes, m, shared, velocity, mobility);
            velocitySums += velocity;
            mobilitySums += mobility;
        }
        if (m + 2 <= count)
        {
            // Two of the last modes side by side, in the lanes 0 and 1 of the sums.
            BowLanePair velocity, mobility;
            // m is a multiple of 4 here, so the pair belongs in lanes 0 and 1, where a full group
            // of four would have put it.
            TorsionFreeModes (modes, m, shared, velocity, mobility);
            velocitySums[0] += velocity[0];
            velocitySums[1] += velocity[1];
            mobilitySums[0] += mobility[0];
            mobilitySums[1] += mobility[1];
            m += 2;
        }
        for (; m < count; ++m)
        {
            double shape = 0.0;
            for (int k = 0; k < shared.count; ++k)
                shape += shared.shares[static_cast<std::size_t> (k)] * shared.rows[static_cast<std::size_t> (k)][m];
            shape *= modes.weight[m];
            double& x = modes.displacement[m];
            double& v = modes.velocity[m];
            // Held apart until v is updated, because the velocity step needs the old displacement.
            const double freeX = x + modes.displacementStep[m] * x + modes.velocityToDisplacement[m] * v;
            v = modes.displacementToVelocity[m] * x + modes.velocityStep[m] * v;
            x = freeX;
            modes.frictionShape[m] = shape;
            // m & 3 picks the lane the mode would have had in a group of four: mode 10 goes to
            // lane 2.
            velocitySums[m & 3] += shape * v;
            mobilitySums[m & 3] += shape * shape * modes.forceToVelocity[m];
        }
        return { (velocitySums[0] + velocitySums[1]) + (velocitySums[2] + velocitySums[3]),
                 (mobilitySums[0] + mobilitySums[1]) + (mobilitySums[2] + mobilitySums[3]) };
    }

    // The friction force's push on as many modes from m as Lanes holds.
    template <typename Lanes>
    [[gnu::always_inline]] inline void TorsionDriveModes (BowTorsionModes& modes, std::size_t m, double force)
    {
        Lanes shape, x, v, toX, toV;
        LoadLanes (shape, modes.frictionShape.data() + m);
        LoadLanes (x, modes.displacement.data() + m);
        LoadLanes (v, modes.velocity.data() + m);
        LoadLanes (toX, modes.forceToDisplacement.data() + m);
        LoadLanes (toV, modes.forceToVelocity.data() + m);
        // One sample's force moves the displacement as well as the velocity, since the
        // coefficients hold the force constant over the sample.
        const Lanes input = force * shape;
        StoreLanes (modes.displacement.data() + m, x + toX * input);
        StoreLanes (modes.velocity.data() + m, v + toV * input);
    }

    // Relies on the frictionShape that TorsionFreeStep left for the same modes, so count must be
    // the same in both.
    [[gnu::always_inline]] inline void TorsionDrive (BowTorsionModes& modes, std::size_t count, double force)
    {
        std::size_t m = 0;
        for (; m + 4 <= count; m += 4)
            TorsionDriveModes<BowLanes> (modes, m, force);
        if (m + 2 <= count)
        {
            TorsionDriveModes<BowLanePair> (modes, m, force);
            m += 2;
        }
        for (; m < count; ++m)
        {
            const double input = force * modes.frictionShape[m];
            modes.displacement[m] += modes.forceToDisplacement[m] * input;
            modes.velocity[m] += modes.forceToVelocity[m] * input;
        }
    }

    BOW_LANE_BUILDS (BowModalBank::AtFriction, TorsionFreeStep,
                     (BowTorsionModes & modes, std::size_t count, const std::array<double, 5>& shares),
                     (modes, count, shares))
    BOW_LANE_BUILDS (void, TorsionDrive, (BowTorsionModes & modes, std::size_t count, double force),
                     (modes, count, force))
}

// With no active modes the loops do not run, and velocity and mobility are both 0.
BowModalBank::AtFriction BowModalBank::FreeStep (const std::array<double, 5>& pointShares)
{
    return BOW_DISPATCH_LANES (TorsionFreeStep, modes, static_cast<std::size_t> (activeModes), pointShares);
}

// Call after FreeStep in the same sample: before it, the force would act through the previous
// sample's shapes. It does not touch active or idleSamples.
void BowModalBank::DriveAtFriction (double force)
{
    BOW_DISPATCH_LANES (TorsionDrive, modes, static_cast<std::size_t> (activeModes), force);
}

void BowModalBank::CountIdleSample()
{
    // The test of active comes first, so a resting bank does not count. With restingSamples 3, the
    // first two calls return and the third clears the modes.
    if (active == 0 || ++idleSamples < restingSamples)
        return;
    // Clears the small remainder exactly, but not the shape rows: the slots stay placed, so
    // PlaceModalPoints would not fill them again.
    for (auto* row : { &modes.displacement, &modes.velocity, &modes.frictionShape })
        std::fill (row->begin(), row->end(), 0.0);
    active = 0;
    idleSamples = 0;
}

namespace
{
    // What every mode's coefficients take from the string's length.
    struct ModeDesign
    {
        double w1; // the first mode's angular frequency
        // Gain of the force, common to all modes: four times the fundamental over the torsion
        // ratio.
        double g0;
        double zeta;
        // 1 / sqrt(1 - zeta²).
        double inverseS;
        double cutoffShare; // the first mode's frequency over the cutoff
    };

    // The coefficients of mode i (from 1) of angular frequency w = i·w1, from its rotation (S_i, C_i).
    template <typename Value>
    [[gnu::always_inline]] inline void ModeCoefficients (const ModeDesign& d, const Value& index, const Value& sine,
                                                         const Value& cosine, Value& displacementStep,
                                                         Value& velocityToDisplacement, Value& displacementToVelocity,
                                                         Value& velocityStep, Value& forceToDisplacement,
                                                         Value& forceToVelocity, Value& weight)
    {
        const Value w = d.w1 * index;
        const Value inverseW = 1.0 / w;
        const Value u = sine * d.inverseS;
        // The diagonal entry less 1. It serves the displacement step and, below, the force's share
        // of it.
        const Value e3 = d.zeta * u + cosine - 1.0;
        displacementStep = e3;
        velocityToDisplacement = u * inverseW;
        displacementToVelocity = -w * u;
        velocityStep = -d.zeta * u + cosine;
        // A constant force F would hold the mode at g0·F / w². Starting at rest, one sample covers
        // the part of that distance not left over by the free step, which is 1 minus the diagonal
        // entry, or -e3.
        forceToDisplacement = -e3 * d.g0 * inverseW * inverseW;
        forceToVelocity = u * d.g0 * inverseW;
        // Full weight up to 80 % of the cutoff, a smoothstep down to nothing at it: std::min (std::max (a, 0), 1).
        Value a = 5.0 * (1.0 - index * d.cutoffShare);
        // Built this way, the constants and the two choices below compile for a plain double as
        // well as for lanes, where they select per lane. A mode at 90 % of the cutoff gets a = 0.5
        // and half weight; one past it gets 0.
        const Value zero {};
        const Value one = zero + 1.0;
        a = a < zero ? zero : a;
        a = one < a ? one : a;
        weight = Smoothstep (a);
    }

    // (S_i, C_i) = m^i·(sin iθ, cos iθ), by complex multiplication from (S_1, C_1), and the coefficients of the first
    // count modes from them. The rotation is a chain from one mode to the next; the coefficients are not, and go four
    // modes at a time beside it.
    [[gnu::always_inline]] inline void DesignModes (BowTorsionModes& modes, std::size_t count, const ModeDesign& d,
                                                    double s1, double c1)
    {
        double sinePart = s1;
        double cosinePart = c1;
        const auto rotate = [&]
        {
            // Computed before sinePart changes, because both new values need the old pair.
            const double nextCosine = cosinePart * c1 - sinePart * s1;
            sinePart = sinePart * c1 + cosinePart * s1;
            cosinePart = nextCosine;
        };
        std::size_t k = 0;
        BowLanes index = { 1.0, 2.0, 3.0, 4.0 };
        for (; k + 4 <= count; k += 4)
        {
            BowLanes sine, cosine;
            for (int j = 0; j < 4; ++j)
            {
                // The chain runs through the lanes in order, so after four turns it stands at the
                // next group's first mode.
                sine[j] = sinePart;
                cosine[j] = cosinePart;
                rotate();
            }
            BowLanes xStep, vToX, xToV, vStep, toX, toV, weight;
            ModeCoefficients (d, index, sine, cosine, xStep, vToX, xToV, vStep, toX, toV, weight);
            StoreLanes (modes.displacementStep.data() + k, xStep);
            StoreLanes (modes.velocityToDisplacement.data() + k, vToX);
            StoreLanes (modes.displacementToVelocity.data() + k, xToV);
            StoreLanes (modes.velocityStep.data() + k, vStep);
            StoreLanes (modes.forceToDisplacement.data() + k, toX);
            StoreLanes (modes.forceToVelocity.data() + k, toV);
            StoreLanes (modes.weight.data() + k, weight);
            // 1, 2, 3, 4 becomes 5, 6, 7, 8.
            index += 4.0;
        }
        for (; k < count; ++k)
        {
            // Modes are numbered from 1, entries from 0.
            ModeCoefficients (d, static_cast<double> (k + 1), sinePart, cosinePart, modes.displacementStep[k],
                              modes.velocityToDisplacement[k], modes.displacementToVelocity[k], modes.velocityStep[k],
                              modes.forceToDisplacement[k], modes.forceToVelocity[k], modes.weight[k]);
            rotate();
        }
    }

    BOW_LANE_BUILDS (void, DesignModes,
                     (BowTorsionModes & modes, std::size_t count, const ModeDesign& d, double s1, double c1),
                     (modes, count, d, s1, c1))
}

// Must run after each change of length. When it raises the mode count, the shape rows need
// RefreshModalShapes before the new modes can be used at the point slots.
void DesignModalBank (BowModalBank& bank)
{
    bank.designedLength = bank.length;
    const double fundamental = bank.waveSpeed / (2.0 * bank.length);
    // One mode more than fits below the cutoff, as far as the rows allow. With a ratio of 15.2
    // there are 16 modes, and the sixteenth, lying above the cutoff, has weight 0; it gains weight
    // gradually if the string gets longer.
    auto count = static_cast<uint64_t> (
        std::trunc (std::min (std::max (bank.cutoff / fundamental, 0.0) + 1.0, static_cast<double> (bank.modes.size()))));
    // Held modes that now lie above the cutoff get weight 0: they are still stepped and decay, but
    // are neither heard nor driven at the friction point.
    if (bank.holdModes != 0)
        count = std::max (count, bank.activeModes);
    // Only the active modes have shapes: modes that join need theirs.
    if (count > bank.activeModes)
        bank.shapesStale = 1;
    bank.activeModes = count;
    // Happens only when the rows are empty, since the count above is otherwise at least 1.
    if (count == 0)
        return;

    const double g0 = 4.0 * fundamental / bank.torsionRatio;
    const double w1 = 2.0 * M_PI * fundamental;
    const double zeta = bank.damping;
    const double s = bank.dampedShare;
    // Divisions by constants of the design are multiplications by their inverses: it runs at every sample of a
    // vibrato.
    const double inverseS = bank.inverseDampedShare;
    const double cutoffShare = fundamental / bank.cutoff;
    // Decay per sample of mode 1, and below it the angle it turns. Both exponents are proportional
    // to the mode number, which is why DesignModes can reach mode i by i multiplications with (s1,
    // c1).
    const double m = std::exp (-w1 * zeta / bank.sampleRate);
    const double theta = w1 * s / bank.sampleRate;
    const double s1 = m * std::sin (theta);
    const double c1 = m * std::cos (theta);

    const ModeDesign design { w1, g0, zeta, inverseS, cutoffShare };
    BOW_DISPATCH_LANES (DesignModes, bank.modes, static_cast<std::size_t> (count), design, s1, c1);
}

namespace
{
    // s(k + 1) = 2·cos(πx)·s(k) - s(k - 1), from s(0) = 0 and s(1) = sin(πx), for up to five slots side by side, from
    // each slot's sin(πx) and cos(πx). The number of slots is fixed at compile time, so that every recurrence stays in
    // a register.
    template <int count>
    void ComputeShapeRows (BowModalBank& bank, const int* slots, const double* sines, const double* cosines)
    {
        std::array<double, count> twiceCosine;
        std::array<double, count> previous {};
        std::array<double, count> shape;
        std::array<double*, count> rows;
        for (int j = 0; j < count; ++j)
        {
            twiceCosine[j] = 2.0 * cosines[j];
            shape[j] = sines[j];
            rows[j] = bank.modes.shapes[static_cast<std::size_t> (slots[j])].data();
        }
        const auto modeCount = static_cast<std::size_t> (bank.activeModes);
        for (std::size_t m = 0; m < modeCount; ++m)
            for (int j = 0; j < count; ++j)
            {
                // Writes entries below activeModes only; modes that join later find old values
                // here, which is what shapesStale stands for.
                rows[j][m] = shape[j];
                // For x = 0.25 the start is 0.7071 and twice the cosine 1.4142, which gives
                // 0.7071, 1, 0.7071, 0: the sines of 45, 90, 135 and 180 degrees.
                const double next = twiceCosine[j] * shape[j] - previous[j];
                previous[j] = shape[j];
                shape[j] = next;
            }
    }

    // The five friction points of a row, which move together: four of the recurrences as lanes, the fifth beside them.
    [[gnu::always_inline]] inline void ShapeFiveRows (double* const* rows, const double* sines, const double* cosines,
                                                      std::size_t modeCount)
    {
        BowLanes twiceCosine, shape, previous {};
        // Takes entries 0 to 3; entry 4 is read on its own below, so sines and cosines must both
        // hold five values.
        LoadLanes (twiceCosine, cosines);
        LoadLanes (shape, sines);
        twiceCosine = 2.0 * twiceCosine;
        const double twiceCosine4 = 2.0 * cosines[4];
        double shape4 = sines[4];
        double previous4 = 0.0;
        for (std::size_t m = 0; m < modeCount; ++m)
        {
            rows[0][m] = shape[0];
            rows[1][m] = shape[1];
            rows[2][m] = shape[2];
            rows[3][m] = shape[3];
            rows[4][m] = shape4;
            const BowLanes next = twiceCosine * shape - previous;
            previous = shape;
            shape = next;
            const double next4 = twiceCosine4 * shape4 - previous4;
            previous4 = shape4;
            shape4 = next4;
        }
    }

    BOW_LANE_BUILDS (void, ShapeFiveRows,
                     (double* const* rows, const double* sines, const double* cosines, std::size_t modeCount),
                     (rows, sines, cosines, modeCount))

    void ComputeShapes (BowModalBank& bank, const int* slots, const double* sines, const double* cosines, int count)
    {
        if (count == 5)
        {
            std::array<double*, 5> rows;
            for (std::size_t j = 0; j < 5; ++j)
                rows[j] = bank.modes.shapes[static_cast<std::size_t> (slots[j])].data();
            BOW_DISPATCH_LANES (ShapeFiveRows, rows.data(), sines, cosines, static_cast<std::size_t> (bank.activeModes));
            return;
        }
        // Turns the run-time count into the template's fixed one; a count of 0 does nothing.
        switch (count)
        {
            case 1: ComputeShapeRows<1> (bank, slots, sines, cosines); break;
            case 2: ComputeShapeRows<2> (bank, slots, sines, cosines); break;
            case 3: ComputeShapeRows<3> (bank, slots, sines, cosines); break;
            case 4: ComputeShapeRows<4> (bank, slots, sines, cosines); break;
            default: break;
        }
    }

    // For points that have nothing in common: each costs its own sine and cosine.
    // PlaceModalPointRow avoids that for evenly spaced ones.
    void ComputeShapes (BowModalBank& bank, const int* slots, const double* positions, int count)
    {
        std::array<double, 5> sines;
        std::array<double, 5> cosines;
        for (int j = 0; j < count; ++j)
        {
            sines[j] = std::sin (M_PI * positions[j]);
            cosines[j] = std::cos (M_PI * positions[j]);
        }
        ComputeShapes (bank, slots, sines.data(), cosines.data(), count);
    }
}

// count may be at most five, the size of the local arrays.
void PlaceModalPoints (BowModalBank& bank, int first, const double* positions, int count)
{
    std::array<int, 5> moved;
    std::array<double, 5> at;
    int movedCount = 0;
    for (int j = 0; j < count; ++j)
    {
        auto& stored = bank.pointPositions[static_cast<std::size_t> (first + j)];
        // The stored position stays as it was when the point is skipped, so a slow drift adds up
        // until it passes the threshold and is not lost.
        if (std::abs (positions[j] - stored) < 1e-10)
            continue;
        stored = positions[j];
        moved[movedCount] = first + j;
        at[movedCount++] = positions[j];
    }
    // While the shapes are stale only the positions are stored; RefreshModalShapes later computes
    // every placed slot from them.
    if (bank.shapesStale == 0 && movedCount > 0)
        ComputeShapes (bank, moved.data(), at.data(), movedCount);
}

void PlaceModalPointRow (BowModalBank& bank, int first, double start, double spacing, int count)
{
    std::array<double, 5> positions;
    bool clamped = false;
    for (int j = 0; j < count; ++j)
    {
        // The rotation further down needs even spacing, which clamping breaks. With start 0.98 and
        // spacing 0.01, the last two of five points both land on 1, and the row is placed point by
        // point.
        const double x = start + j * spacing;
        positions[static_cast<std::size_t> (j)] = std::clamp (x, 0.0, 1.0);
        clamped = clamped || positions[static_cast<std::size_t> (j)] != x;
    }
    if (clamped || bank.shapesStale != 0)
    {
        PlaceModalPoints (bank, first, positions.data(), count);
        return;
    }

    std::array<int, 5> moved;
    int movedCount = 0;
    for (int j = 0; j < count; ++j)
    {
        auto& stored = bank.pointPositions[static_cast<std::size_t> (first + j)];
        if (std::abs (positions[static_cast<std::size_t> (j)] - stored) >= 1e-10)
        {
            stored = positions[static_cast<std::size_t> (j)];
            // Holds the point's place in the row, not its slot, because the rotation below counts
            // in places.
            moved[static_cast<std::size_t> (movedCount++)] = j;
        }
    }
    if (movedCount == 0)
        return;

    // A row's points move together (as the friction points do under a vibrato): the first point's sine and cosine
    // turned by the spacing's angle give every point's, one sine and cosine for the row in place of one a point.
    const double stepSine = std::sin (M_PI * spacing);
    const double stepCosine = std::cos (M_PI * spacing);
    double sine = std::sin (M_PI * start);
    double cosine = std::cos (M_PI * start);
    std::array<int, 5> slots;
    std::array<double, 5> sines;
    std::array<double, 5> cosines;
    int next = 0;
    // Turns past unmoved points too, since point j's angle takes j turns, and stops after the last
    // moved one.
    for (int j = 0; next < movedCount; ++j)
    {
        if (moved[static_cast<std::size_t> (next)] == j)
        {
            slots[static_cast<std::size_t> (next)] = first + j;
            sines[static_cast<std::size_t> (next)] = sine;
            cosines[static_cast<std::size_t> (next++)] = cosine;
        }
        const double nextCosine = cosine * stepCosine - sine * stepSine;
        sine = sine * stepCosine + cosine * stepSine;
        cosine = nextCosine;
    }
    ComputeShapes (bank, slots.data(), sines.data(), cosines.data(), movedCount);
}

void PlaceModalPoint (BowModalBank& bank, int slot, double x)
{
    PlaceModalPoints (bank, slot, &x, 1);
}

void RefreshModalShapes (BowModalBank& bank)
{
    // Cleared at the start; ComputeShapes does not look at the flag.
    bank.shapesStale = 0;
    // Up to five slots at a time, their recurrences side by side.
    std::array<int, 5> slots;
    std::array<double, 5> positions;
    int count = 0;
    // Empty slots hold -1 and are passed over. With all twelve placed, the calls take five, five
    // and two.
    for (int slot = 0; slot < BowModalBank::pointSlotCount; ++slot)
        if (bank.pointPositions[static_cast<std::size_t> (slot)] >= 0.0)
        {
            slots[static_cast<std::size_t> (count)] = slot;
            positions[static_cast<std::size_t> (count++)] = bank.pointPositions[static_cast<std::size_t> (slot)];
            if (count == 5)
            {
                ComputeShapes (bank, slots.data(), positions.data(), count);
                count = 0;
            }
        }
    if (count > 0)
        ComputeShapes (bank, slots.data(), positions.data(), count);
}

// Stands for the band by three points whose shares, 7/30, 16/30 and 7/30, add up to 1. Slots
// offset to offset + 2 must exist in weights and on the bank.
void ModalBandPoints (BowModalBank& bank, std::array<double, BowModalBank::pointSlotCount>& weights, int offset,
                      double centre, double width, double strength)
{
    constexpr double r = 0.3273268353539886; // sqrt(3/28)
    const double length = bank.length;
    const double c = std::clamp (centre, 0.0, length);
    // The band is cut at the string's ends and its points are spread over what is left. For length
    // 0.7, centre 0.69 and width 0.04 it runs from 0.67 to 0.7, with points near 0.6752, 0.685 and
    // 0.6948. The strength is not reduced by the cut.
    const double upper = std::min (c + width / 2.0, length);
    const double lower = std::max (c - width / 2.0, 0.0);
    const double middle = (upper + lower) / 2.0;
    const double span = upper - lower;
    const double positions[] = { middle - r * span, middle, middle + r * span };
    const double shares[] = { 7.0 / 30.0, 8.0 / 15.0, 7.0 / 30.0 };
    for (int i = 0; i < 3; ++i)
    {
        PlaceModalPoint (bank, offset + i, std::clamp (positions[i] / length, 0.0, 1.0));
        weights[static_cast<std::size_t> (offset + i)] = shares[i] * strength;
    }
}
