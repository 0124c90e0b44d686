/*
 * Makes a repeatable grip pattern along the hair from two layers of smoothed noise between hashed
 * lattice values, with no stored table.
 */
#include "instruments/bow/BowHairTexture.h"

#include "instruments/bow/BowMath.h"

#include <cmath>

namespace
{
    double ValueNoise (double phase, uint32_t cells, uint32_t seed)
    {
        const double scaled = phase * cells;
        const double whole = FloorOf (scaled);
        // The cell number modulo a power of two, for negative phases too.
        const auto cell = static_cast<uint32_t> (static_cast<int64_t> (whole) & (cells - 1));
        // The upper neighbour wraps with the same mask, so the pattern joins up without a step
        // after each whole phase; cells has to be a power of two for this.
        const double low = BowHairLattice (cell, seed);
        const double high = BowHairLattice ((cell + 1) & (cells - 1), seed);
        return low + Smoothstep (scaled - whole) * (high - low);
    }
}

double BowHairLattice (uint32_t cell, uint32_t seed)
{
    uint32_t v = cell * 2654435769u + seed;
    v ^= v >> 16;
    v *= 2246822507u;
    v ^= v >> 13;
    return v / 2147483648.0 - 1.0;
}

double BowHairTexture (double phase, double texture)
{
    const double coarse = ValueNoise (phase, 2048, 3150825472u);
    const double fine = ValueNoise (phase, 16384, 3731767296u);
    return 1.0 + (0.085 * coarse + 0.045 * fine) * texture;
}
