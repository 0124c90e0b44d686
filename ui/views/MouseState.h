#pragma once

#include <cstdint>

// The mouse as one frame sees it, in drawable pixels.
struct MouseState
{
    int32_t dragging = 0;
    // The position; during a drag it stays at the press position.
    int32_t x = 0;
    int32_t y = 0;
    // From the press position.
    int32_t dragDistanceX = 0;
    int32_t dragDistanceY = 0;
    // Since the previous frame.
    int32_t dragDeltaX = 0;
    int32_t dragDeltaY = 0;
    int32_t buttonDown = 0;
    int32_t rightButton = 0;
    // The next four hold for one frame only.
    int32_t pressed = 0;
    int32_t clicked = 0;
    uint8_t rightClick = 0;
    // A click made while Shift was held.
    uint8_t shiftClick = 0;
    int32_t dragReleased = 0;
    // Set once a view above has taken the mouse this frame.
    uint8_t mouseTaken = 0;
    float wheelX = 0.0f;
    float wheelY = 0.0f;
    float previousWheelY = 0.0f;
    // Frames for which the button has been down without moving.
    int32_t heldFrames = 0;
    // With dragReleased: the drag was made with the right button (the rack's scroll and slide), which edits nothing.
    uint8_t rightDragReleased = 0;
};
