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
    const double reach = load > 0.0 ? std::min (1.0, std::sqrt (std::max (normalForce, 0.0) / load)) : 1.0;
    const double length = extent * reach;
    double slope = 0.0;
    if (load > 0.0)
        slope = normalForce > 0.0 ? std::min (1.0, load / normalForce) : 1.0;
    if (tilt < 0.0)
        slope = -slope;
    const double start = tilt >= 0.0 ? 2.0 + extent / 2.0 - length : 2.0 - extent / 2.0;

    std::array<double, 5> weights {};
    if (length < 1e-8)
    {
        // A point load at the profile's centroid.
        const double centroid = std::clamp (start + length * (0.5 + slope / 6.0), 0.0, 4.0);
        const int left = std::min (static_cast<int> (centroid), 3);
        const double share = centroid - left;
        weights[static_cast<std::size_t> (left)] = 1.0 - share;
        weights[static_cast<std::size_t> (left + 1)] = share;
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

    if (sharesStored != 0 && weights == pointWeights)
        return;
    pointWeights = weights;
    sharesStored = 1;
    contactLength = length;
    contactCentre = start + length / 2.0 - 2.0;
    // Points closer than one sample share samples: a force at one moves the others at once.
    std::array<double, 5> responses {};
#pragma GCC unroll 5
    for (std::size_t m = 0; m < 5; ++m)
#pragma GCC unroll 5
        for (std::size_t k = 0; k < 5; ++k)
            responses[k] += weights[m] * sharedSamples[m][k];
    localResponses = responses;
    weightSum = 0.0;
    for (std::size_t k = 0; k < 5; ++k)
        weightSum += responses[k] * weights[k];
}

BowRibbon::BowRibbon (double hairWidth, double samplesPerMetre, double dt)
    : halfTraversal (static_cast<int32_t> (std::ceil (0.5 * hairWidth * samplesPerMetre))), integrationStep (dt)
{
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
    // The farthest tap reads one sample older than its delay, and every tap must stay inside the 64-sample rings.
    assert (entryTaps[4].delay + 1 < BowRibbonBuffer::ringLength && 2 * halfTraversal < BowRibbonBuffer::ringLength);
}

void BowRibbon::Restart()
{
    buffers = {};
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
    buffer.pointVelocities = velocities;
    double weightedVelocity = 0.0;
    double weightedDisplacement = 0.0;
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k)
    {
        weightedVelocity += pointWeights[k] * velocities[k];
        weightedDisplacement += pointWeights[k] * buffer.pointDisplacements[k];
    }
    buffer.weightedVelocity = weightedVelocity;
    buffer.weightedDisplacement = weightedDisplacement;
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
        for (int j = 0; j < 5; ++j)
            rings[2 + j][i] = pointWeights[j] * force;
#pragma GCC unroll 5
        for (int j = 0; j < 5; ++j)
        {
            out.towardsSide1 += ReadTap (rings[2 + j], i, entryTaps[j]);
            out.towardsSide2 += ReadTap (rings[2 + j], i, entryTaps[4 - j]);
        }
        buffer.activeCountdown = countdown - 1;
    }
    const double side1 = rings[0][i] + out.towardsSide1;
    for (int k = 0; k < 5; ++k)
        buffer.pointDisplacements[k] += (localResponses[k] * force + buffer.pointVelocities[k] - side1) * integrationStep;
    return out;
}
