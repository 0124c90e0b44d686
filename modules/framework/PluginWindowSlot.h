#pragma once

#include <cstdint>

// Where a rack slot's hosted plug-in editor window is: the open window (not owned; the window clears it when it
// goes), the scale it was last asked for, and where it stood when it was last closed, for reopening it there.
struct PluginWindowSlot
{
    class VSTPluginWindow;

    VSTPluginWindow* window = nullptr;
    float windowScale = 1.0f;
    int32_t windowX = 0;
    int32_t windowY = 0;
};
