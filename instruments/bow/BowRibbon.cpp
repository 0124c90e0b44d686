#include "instruments/bow/BowRibbon.h"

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
    for (int k = 0; k < 5; ++k)
        buffer.pointVelocities[k] = ReadTap (rings[0], i, entryTaps[k]) + ReadTap (rings[1], i, entryTaps[4 - k]);
    if (buffer.activeCountdown != 0)
        for (int k = 0; k < 5; ++k)
            for (int j = 0; j < 5; ++j)
                buffer.pointVelocities[k] += ReadTap (rings[2 + j], i, spacingTaps[std::abs (k - j)]);
    buffer.weightedVelocity = 0.0;
    buffer.weightedDisplacement = 0.0;
    for (int k = 0; k < 5; ++k)
    {
        buffer.weightedVelocity += pointWeights[k] * buffer.pointVelocities[k];
        buffer.weightedDisplacement += pointWeights[k] * buffer.pointDisplacements[k];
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
        for (int j = 0; j < 5; ++j)
            rings[2 + j][i] = pointWeights[j] * force;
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
