#pragma once

#include "tracker_engine/core_tracker/GuitarTrackerConfig.h"

// The core tracker's stock settings at a rate: notes 40 to 88, six at once, 128-sample hops, the default windows and
// a -60 dB level floor.
inline GuitarTrackerConfig StockConfig (double rate) { return { rate, 40, 88, 6, 128, 0, -60.0f, 0.9f, 24.0f, 0 }; }
