#include "modules/effects/sustainer/SustainerDefaults.h"

#include <cmath>

const std::array<float, 7>& SustainerDefaults()
{
    // Made on first use, once, whichever thread asks first. Capture and release are the exact inverses of their
    // laws at 60 and 150 ms; the decimal forms round to a neighbouring float.
    static const std::array<float, 7> defaults { 1.0f, 0.25f, (float) (std::log (3.0) / std::log (7.5)),
                                                 (float) (std::log10 (7.5) / 2.0), 0.5f, 0.0f, 0.0f };
    return defaults;
}
