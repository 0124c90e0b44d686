#include "instruments/bow/BowRibbon.h"

#include <cassert>
#include <cmath>

namespace
{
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
