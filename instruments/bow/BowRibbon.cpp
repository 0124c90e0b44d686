#include "instruments/bow/BowRibbon.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cmath>

namespace
{
    constexpr int ringMask = BowRibbonBuffer::ringLength - 1;

    double ReadTap (const std::array<double, BowRibbonBuffer::ringLength>& ring, int index, const BowRibbonTap& tap)
    {
        const double newer = ring[(index - tap.delay) & ringMask];
        const double older = ring[(index - tap.delay - 1) & ringMask];
        return newer + tap.fraction * (older - newer);
    }

    // Σ_m w_m·S_mk over the points m fewer than reach places from k, in the order of m.
    template <int reach>
    std::array<double, 5> SharedResponses (const std::array<double, 5>& weights,
                                           const std::array<std::array<double, 5>, 5>& sharedSamples)
    {
        std::array<double, 5> responses {};
#pragma GCC unroll 5
        for (int m = 0; m < 5; ++m)
#pragma GCC unroll 5
            for (int k = 0; k < 5; ++k)
                if (k - m < reach && m - k < reach)
                    responses[static_cast<std::size_t> (k)] +=
                        weights[static_cast<std::size_t> (m)]
                        * sharedSamples[static_cast<std::size_t> (m)][static_cast<std::size_t> (k)];
        return responses;
    }

    BowRibbonTap MakeTap (double delay)
    {
        const double whole = std::trunc (delay);
        return { static_cast<int32_t> (whole), delay - whole };
    }
}

void BowRibbon::UpdateWeights (double normalForce, double tilt, double tiltCosine, double verticalWidth)
{
    // The weights follow from these alone, and a string the bow leaves alone keeps them from sample to sample.
    const std::array<double, 4> inputs { normalForce, tilt, tiltCosine, verticalWidth };
    if (sharesStored != 0 && inputs == weightInputs)
        return;
    weightInputs = inputs;

    // In units of the points' spacing: the points at 0..4, the ribbon's centre at 2.
    const double extent = 4.0 * tiltCosine;
    const double load = 900.0 * verticalWidth;
    // A string the bow does not press (every string but the bowed ones) needs no root and no divisions: they would
    // give its zero force and zero length back.
    const double pressing = std::max (normalForce, 0.0);
    double reach = 1.0;
    if (load > 0.0)
        reach = pressing == 0.0 ? pressing : std::min (1.0, std::sqrt (pressing / load));
    const double length = extent * reach;
    double slope = 0.0;
    if (load > 0.0)
        slope = normalForce > 0.0 ? std::min (1.0, load / normalForce) : 1.0;
    if (tilt < 0.0)
        slope = -slope;
    const double start = tilt >= 0.0 ? 2.0 + extent / 2.0 - length : 2.0 - extent / 2.0;

    // Weights stay in registers: written through an index, they reached the products below only after a stalled
    // store.
    std::array<double, 5> weights {};
    const bool pointLoad = length < 1e-8;
    int left = 0;
    double share = 0.0;
    if (pointLoad)
    {
        // A point load at the profile's centroid.
        const double centroid = std::clamp (length == 0.0 ? start : start + length * (0.5 + slope / 6.0), 0.0, 4.0);
        left = std::min (static_cast<int> (centroid), 3);
        share = centroid - left;
#pragma GCC unroll 5
        for (int k = 0; k < 5; ++k)
            weights[static_cast<std::size_t> (k)] = k == left ? 1.0 - share : k == left + 1 ? share : 0.0;
    }
    else
    {
        // The pressure 1 + t·(2u - 1) times each hat, integrated per interval by Simpson's rule, exact for the
        // product of two lines; this runs at every sample of a changing force, so the divisions by the length are
        // multiplications.
        const double perLength = 1.0 / length;
        const double rise = 2.0 * slope * perLength;
        const auto pressure = [&] (double x) { return 1.0 - slope + rise * (x - start); };
        const double end = start + length;
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
        {
            const double low = std::max (start, static_cast<double> (j));
            const double high = std::min (end, static_cast<double> (j + 1));
            if (high <= low)
                continue;
            const double middle = 0.5 * (low + high);
            const double atLow = pressure (low);
            const double atMiddle = 4.0 * pressure (middle);
            const double atHigh = pressure (high);
            const double scale = (high - low) * (1.0 / 6.0) * perLength;
            const double right = j + 1.0;
            weights[static_cast<std::size_t> (j)] +=
                scale * (atLow * (right - low) + atMiddle * (right - middle) + atHigh * (right - high));
            weights[static_cast<std::size_t> (j + 1)] +=
                scale * (atLow * (low - j) + atMiddle * (middle - j) + atHigh * (high - j));
        }
    }

    bool unchanged = sharesStored != 0;
#pragma GCC unroll 5
    for (std::size_t k = 0; k < 5; ++k)
        unchanged &= weights[k] == pointWeights[k];
    if (unchanged)
        return;
#pragma GCC unroll 5
    for (std::size_t k = 0; k < 5; ++k)
        pointWeights[k] = weights[k];
    sharesStored = 1;
    contactLength = length;
    contactCentre = start + length / 2.0 - 2.0;
    // Points closer than one sample share samples: a force at one moves the others at once. The weights and shares
    // are never negative and the sums start at +0, so the products that are zero (of a point beyond the shared
    // reach, or of a point without load) leave every sum as it was and are not formed.
    if (pointLoad)
    {
        const auto& nearer = sharedSamples[static_cast<std::size_t> (left)];
        const auto& farther = sharedSamples[static_cast<std::size_t> (left + 1)];
        const double nearWeight = 1.0 - share;
        const double farWeight = share;
        const auto responseAt = [&] (int k)
        { return nearWeight * nearer[static_cast<std::size_t> (k)] + farWeight * farther[static_cast<std::size_t> (k)]; };
#pragma GCC unroll 5
        for (int k = 0; k < 5; ++k)
            localResponses[static_cast<std::size_t> (k)] = responseAt (k);
        weightSum = responseAt (left) * nearWeight + responseAt (left + 1) * farWeight;
        return;
    }
    std::array<double, 5> responses;
    switch (sharedReach)
    {
        case 1: responses = SharedResponses<1> (weights, sharedSamples); break;
        case 2: responses = SharedResponses<2> (weights, sharedSamples); break;
        case 3: responses = SharedResponses<3> (weights, sharedSamples); break;
        case 4: responses = SharedResponses<4> (weights, sharedSamples); break;
        default: responses = SharedResponses<5> (weights, sharedSamples); break;
    }
    localResponses = responses;
    double sum = 0.0;
#pragma GCC unroll 5
    for (std::size_t k = 0; k < 5; ++k)
        sum += responses[k] * weights[k];
    weightSum = sum;
}

BowRibbon::BowRibbon (double hairWidth, double samplesPerMetre, double dt)
    : halfTraversal (static_cast<int32_t> (std::ceil (0.5 * hairWidth * samplesPerMetre))), integrationStep (dt)
{
    buffers[1].tracksDisplacement = 1;
    const double spacing = 0.25 * hairWidth * samplesPerMetre;
    const double centre = halfTraversal;
    for (int k = 0; k < 5; ++k)
    {
        entryTaps[k] = MakeTap (centre + (k - 2) * spacing);
        spacingTaps[k] = MakeTap (k * spacing);
    }
    for (int m = 0; m < 5; ++m)
        for (int k = 0; k < 5; ++k)
        {
            const auto& tap = spacingTaps[static_cast<std::size_t> (std::abs (k - m))];
            sharedSamples[static_cast<std::size_t> (m)][static_cast<std::size_t> (k)] =
                tap.delay == 0 ? 1.0 - tap.fraction : 0.0;
        }
    // The spacing taps lengthen with the distance: the points that share samples are the nearest ones.
    while (sharedReach < 5 && spacingTaps[static_cast<std::size_t> (sharedReach)].delay == 0)
        ++sharedReach;
    // The farthest tap reads one sample older than its delay, and every tap must stay inside the 64-sample rings.
    assert (entryTaps[4].delay + 1 < BowRibbonBuffer::ringLength && 2 * halfTraversal < BowRibbonBuffer::ringLength);
}

void BowRibbon::Restart()
{
    for (auto& buffer : buffers)
        buffer = { .tracksDisplacement = buffer.tracksDisplacement };
    pointWeights = {};
    contactLength = 0.0;
    contactCentre = 0.0;
    weightSum = 1.0;
    writeIndex = 0;
    sharesStored = 0;
    localResponses = {};
}

void BowRibbon::ReadPoints (BowRibbonBuffer& buffer, double in1, double in2) const
{
    const int i = writeIndex;
    auto& rings = buffer.rings;
    rings[0][i] = in1;
    rings[1][i] = in2;
    for (int j = 2; j < 7; ++j)
        rings[j][i] = 0.0;
    // Unrolled, every tap's place in the ribbon is known to the compiler and the sums stay in registers.
    std::array<double, 5> velocities;
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k)
        velocities[k] = ReadTap (rings[0], i, entryTaps[k]) + ReadTap (rings[1], i, entryTaps[4 - k]);
    if (buffer.activeCountdown != 0)
#pragma GCC unroll 5
        for (int k = 0; k < 5; ++k)
#pragma GCC unroll 5
            for (int j = 0; j < 5; ++j)
                velocities[k] += ReadTap (rings[2 + j], i, spacingTaps[std::abs (k - j)]);
    double weightedVelocity = 0.0;
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k)
        weightedVelocity += pointWeights[k] * velocities[k];
    buffer.weightedVelocity = weightedVelocity;
    if (buffer.tracksDisplacement != 0)
    {
        buffer.pointVelocities = velocities;
        double weightedDisplacement = 0.0;
#pragma GCC unroll 5
        for (int k = 0; k < 5; ++k)
            weightedDisplacement += pointWeights[k] * buffer.pointDisplacements[k];
        buffer.weightedDisplacement = weightedDisplacement;
    }
}

BowRibbon::Outgoing BowRibbon::ApplyForce (BowRibbonBuffer& buffer, double force) const
{
    const int i = writeIndex;
    const int crossed = (i - 2 * halfTraversal) & ringMask;
    auto& rings = buffer.rings;
    const int countdown = force != 0.0 ? BowRibbonBuffer::ringLength : buffer.activeCountdown;
    Outgoing out { rings[1][crossed], rings[0][crossed] };
    if (countdown != 0)
    {
        // Read before the rings are written: the compiler cannot tell the ribbon's own numbers from theirs.
        const auto weights = pointWeights;
        const auto taps = entryTaps;
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j)
            rings[2 + j][i] = weights[j] * force;
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j)
        {
            out.towardsSide1 += ReadTap (rings[2 + j], i, taps[j]);
            out.towardsSide2 += ReadTap (rings[2 + j], i, taps[4 - j]);
        }
        buffer.activeCountdown = countdown - 1;
    }
    if (buffer.tracksDisplacement != 0)
    {
        const double side1 = rings[0][i] + out.towardsSide1;
        const auto responses = localResponses;
        const double dt = integrationStep;
#pragma GCC unroll 5
        for (int k = 0; k < 5; ++k)
            buffer.pointDisplacements[k] += (responses[k] * force + buffer.pointVelocities[k] - side1) * dt;
    }
    return out;
}
