#pragma once

#include "rack_api/ModulationSource.h"

#include <cstdint>

// The knob sources of one slot: the set the user interface edits, then the set the audio thread evaluates.
struct SlotSourceTable
{
    static constexpr int32_t sourceCount = 100;

    ModulationSource uiSide[sourceCount];
    ModulationSource audioSide[sourceCount];
};
