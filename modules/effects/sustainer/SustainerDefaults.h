#pragma once

#include <array>

// The knob defaults every sustainer shares, one per parameter index 0..6: switch, decay, capture time, release time,
// threshold, (unused), freeze.
const std::array<float, 7>& SustainerDefaults();
