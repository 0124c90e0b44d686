#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>

struct MouseState;

// The kinetic scroll position of a vertical list or reel, in rows: moved by vertical drags, the wheel and inertia,
// eased onto whole rows and optionally stepped by clicks. Position p means that item i stands in row i + p.
struct ScrollState
{
    // How a frame's mouse moves the position: a list follows the left button and the wheel; a reel may follow the
    // right button instead and steps backwards on a right click.
    struct Motion
    {
        bool leftButtonDrag = true;
        bool pressGrabs = true;
        bool wheel = true;
        // A right click steps forwards instead of backwards.
        bool rightClickStepsForward = false;
    };

    // A list's update: left-button drags, the wheel, press or wheel grabs.
    static double Update (ScrollState& s, const MouseState& mouse, const Sprite& area);

    double Advance (const MouseState& mouse, const Sprite& area, Motion motion);

    // The sideways twin of a list's update for a wide rack: horizontal right-button drags and the wheel's x move
    // the position in widths of the area; a release settles it on a whole number.
    static void UpdateHorizontal (ScrollState& s, const MouseState& mouse, const Sprite& area);

    uint8_t grabbed = 0;
    uint8_t moved = 0;
    // Set when the position came to rest on a new whole row; the owner clears it.
    uint8_t settled = 0;
    double restPosition = 0.0;
    double position = 0.0;
    // Pixels per frame.
    double velocity = 0.0;
    double lower = -10.0;
    double upper = 10.0;
    int32_t rows = 1;
    uint8_t snap = 1;
    uint8_t clickStep = 0;
};
