#include "modules/effects/sustainer/SustainerDefaults.h"

const std::array<float, 7>& SustainerDefaults()
{
    // Made on first use, once, whichever thread asks first.
    static const std::array<float, 7> defaults { 1.0f, 0.25f, 0.5452433f, 0.4375306f, 0.5f, 0.0f, 0.0f };
    return defaults;
}
