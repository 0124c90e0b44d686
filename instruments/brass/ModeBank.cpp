/*
 * Silences the bore's modes or sets them ringing around a new note's partial.
 */
#include "instruments/brass/ModeBank.h"
#include "instruments/brass/BrassMath.h"

#include <cmath>

namespace brass
{
    void ModeBank::Clear()
    {
        // Coefficients go too, so the bank stays silent until they are set again.
        for (auto& m : modes)
            m = {};
    }

    void ModeBank::Kick (double kick, double cyclesPerSample, int32_t partial)
    {
        const double w = twoPi * cyclesPerSample;
        for (int k = 1; k <= modeCount; ++k)
        {
            const double ratio = (double) k / partial;
            // For partial 4, mode 5 has spread 2.5 and weight 1/7.25.
            const double spread = 10.0 * (ratio - 1.0);
            modes[k - 1].y2 -= std::sin (w * ratio) * kick / (1.0 + spread * spread);
        }
    }
}
