/*
 * Turns each frame's mouse state into a new scroll position. Advance updates the velocity, lets a
 * press or the wheel grab the list, moves a grabbed list by drag, wheel or inertia, and then steps
 * it on a click or lets it rest on a whole row. Resting is tested on the position just moved, so
 * it has to come last. UpdateHorizontal takes a similar course for sideways motion, without click
 * steps, easing or the moved and settled flags.
 */
#include "ui/views/ScrollState.h"

#include "ui/views/MouseState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double ScrollState::Update (ScrollState& s, const MouseState& mouse, const Sprite& area)
{
    return s.Advance (mouse, area, Motion {});
}

double ScrollState::Advance (const MouseState& m, const Sprite& area, Motion motion)
{
    const double p0 = position;
    const float px = static_cast<float> (m.x);
    const float py = static_cast<float> (m.y);
    const bool inside = area.x <= px && px < area.x + area.w && area.y <= py && py < area.y + area.h;
    const bool buttonDrag = motion.leftButtonDrag ? (m.dragging != 0 && m.rightButton == 0)
                                                  : (m.dragging != 0 && m.rightButton != 0);
    const bool verticalDrag = buttonDrag && std::abs (m.dragDistanceX) < std::abs (m.dragDistanceY);
    const bool draggingHere = inside && verticalDrag && m.mouseTaken == 0;
    const double dy = m.dragDeltaY;
    const double wheel = motion.wheel ? m.wheelY : 0.0;

    // Half the old velocity plus the new delta levels off at twice a steady drag, so 4 pixels a
    // frame tend to 8. Without a drag a tenth is lost each frame.
    velocity = draggingHere ? 0.5 * velocity + dy : 0.9 * velocity;

    // The first grab keeps the velocity; another one while still grabbed stops a gliding list.
    if (inside && ((motion.pressGrabs && m.pressed != 0) || wheel != 0.0))
    {
        if (grabbed)
            velocity = 0.0;
        else
            grabbed = 1;
    }

    auto clamp = [this] (double p)
    {
        if (p < lower - 0.02)
            p = lower - 0.02;
        if (p > upper + 0.02)
            p = upper + 0.02;
        return p;
    };

    if (grabbed)
    {
        const double perPixel = area.h > 0.0f ? rows / static_cast<double> (area.h) : 0.0;
        double p = position;
        if (m.dragReleased != 0)
        {
            if (inside)
                p = p0 + dy * perPixel;
        }
        else if (wheel != 0.0)
            p = p0 + wheel;
        else if (draggingHere)
            p = p0 + dy * perPixel;
        else
        {
            const float d = static_cast<float> (velocity * perPixel);
            if (std::abs (d) > (snap ? 0.15f : 0.05f))
                p = p0 + d;
            p = clamp (p);
            // Each frame covers 30 percent of the way to the chosen row: at 2.4 without speed this
            // gives 0.3 * 2 + 0.7 * 2.4 = 2.28. Twice the step is added before rounding, so at 2.4
            // with a step of 0.1 the list heads on to row 3 rather than back to 2.
            if (snap && std::abs (d) < 0.167f)
                p = 0.3 * std::round (p + 2.0 * d) + 0.7 * p;
        }
        position = clamp (p);
    }

    const bool anyDrag = m.dragging != 0 && (m.rightButton == 0 || ! motion.leftButtonDrag);
    if (clickStep && inside && m.mouseTaken == 0 && m.clicked != 0 && ! anyDrag)
    {
        // A click moves one row from the nearest whole one and wraps at the limits: with lower -3
        // and upper 2, a step back from -3 gives -4 and lands on 2.
        double target = std::floor (position + 0.5) + (m.rightClick != 0 && motion.rightClickStepsForward ? 1.0 : -1.0);
        if (target < lower)
            target = upper;
        else if (target > upper)
            target = lower;
        grabbed = 0;
        velocity = 0.0;
        if (position != target)
        {
            settled = 1;
            position = target;
            restPosition = target;
        }
    }
    else if (grabbed && m.buttonDown == 0)
    {
        const double r = std::round (position);
        if (std::abs (position - r) <= 0.001)
        {
            grabbed = 0;
            velocity = 0.0;
            position = r;
            // Coming back to the row it last rested on is not reported as settled.
            if (r != restPosition)
            {
                settled = 1;
                restPosition = r;
            }
        }
    }

    moved = position != p0 ? 1 : 0;
    return position;
}

void ScrollState::UpdateHorizontal (ScrollState& s, const MouseState& m, const Sprite& q)
{
    const float px = static_cast<float> (m.x);
    const float py = static_cast<float> (m.y);
    const bool inside = q.x <= px && px < q.x + q.w && q.y <= py && py < q.y + q.h;
    const bool sideways = inside && m.dragging != 0 && m.rightButton != 0
                          && std::abs (m.dragDistanceX) > std::abs (m.dragDistanceY);
    s.velocity = sideways ? 0.5 * s.velocity + m.dragDeltaX : 0.9 * s.velocity;

    if (inside && (m.pressed != 0 || m.wheelX != 0.0f))
    {
        if (s.grabbed)
            s.velocity = 0.0;
        else
            s.grabbed = 1;
    }
    if (s.grabbed == 0)
        return;

    const double width = q.w != 0.0f ? q.w : 1.0;
    bool clampIt = true;
    // The position is in widths of the area, so 100 pixels across 800 add 0.125. A release outside
    // the area leaves it as it is, unclamped.
    if (m.dragReleased != 0)
    {
        if (inside)
            s.position += m.dragDeltaX / width;
        else
            clampIt = false;
    }
    else if (m.wheelX != 0.0f)
        s.position += m.wheelX;
    else if (sideways)
        s.position += m.dragDeltaX / width;
    else if (const double v = s.velocity / width; std::abs (v) > 0.05)
        s.position += v;
    if (clampIt)
        s.position = std::clamp (s.position, s.lower - 0.02, s.upper + 0.02);

    const double whole = std::round (s.position);
    if (m.buttonDown == 0 && std::abs (s.position - whole) <= 0.001)
    {
        s.grabbed = 0;
        s.velocity = 0.0;
        s.position = whole;
    }
}
