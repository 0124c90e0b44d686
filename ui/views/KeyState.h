#pragma once

#include <cstdint>
#include <vector>

struct KeyEvent
{
    int32_t keyCode = 0;
    // As JUCE reports them; the command key is 8.
    int32_t modifiers = 0;
    int32_t character = 0;
};

// The key presses of one frame, in order.
struct KeyState
{
    std::vector<KeyEvent> events;
};
