#pragma once

#include "rack_api/PanelSize.h"

#include <atomic>
#include <cstdint>
#include <string>

// What the interface knows of one rack slot.
struct SlotInfo
{
    // Back to the empty slot; option A keeps its value.
    void Clear()
    {
        slotIndex.store (0);
        hostId.store (0);
        name.clear();
        busy.store (false);
        optionB = 0;
        prepareOnMessageThread = 0;
        panelSize = EmptyPanel();
        lastDatum = 0;
    }

    static PanelSize EmptyPanel() { return { 0.0f, 0, 0xff000000, 0 }; }

    std::atomic<int32_t> slotIndex { 0 };
    // The module's PluginHostID, 0 when the slot is empty.
    std::atomic<int32_t> hostId { 0 };
    std::string name;
    // Set while the interface creates the slot's module.
    std::atomic<bool> busy { false };
    // 1 for the MIDI output module and some synthesizers and pianos: their chains scale strings instead of shifting.
    uint8_t optionA = 0;
    // The interface's own; the player only copies it.
    uint8_t optionB = 0;
    uint8_t prepareOnMessageThread = 0;
    PanelSize panelSize = EmptyPanel();
    int64_t lastDatum = 0;
};
