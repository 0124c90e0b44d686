#pragma once

#include <cstdint>

// A module's panel in the rack, as the interface keeps it for the slot.
struct PanelSize
{
    // In rack units.
    float width = 2.0f;
    int32_t option = 0;
    // ARGB.
    uint32_t colour = 0xff000000;
    // 2 makes the default face draw the switch of parameter 7.
    int32_t switchMode = 0;
};
