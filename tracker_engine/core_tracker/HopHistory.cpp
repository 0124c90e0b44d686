#include "tracker_engine/core_tracker/HopHistory.h"

#include <cmath>

HopHistory::HopHistory (const GuitarTrackerConfig& completed)
    : configuration (completed), levelFloor (std::pow (10.0f, completed.levelFloorDb / 20.0f))
{
}

void HopHistory::Clear() noexcept
{
    records.fill ({});
    index = 0;
}
