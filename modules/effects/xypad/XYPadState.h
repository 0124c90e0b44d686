#pragma once

#include "rack_api/ModulationSource.h"

#include <atomic>
#include <cstdint>

struct MouseState;
struct Sprite;

// One drawing pad: the path the pointer draws while the button is held, kept as up to 256 points (x, y in 0..1,
// y growing upward, oldest first). The render thread records; a finished path is copied into one of two published
// trails, which path-following sources read on the audio thread, so a trail is never written while it is read.
struct XYPadState
{
    static constexpr int32_t capacity = 256;

    // A drag is being recorded.
    bool active = false;
    // (x, y) pairs.
    float trail[2 * capacity] {};
    // The pointer's last position on the pad, not clamped.
    float x = 0.5f;
    float y = 0.5f;
    int32_t count = 0;

    // Copies the recorded path into the trail that is not published, publishes it, and makes the sources follow it:
    // x the kind 100 source and y the kind 101 source, with the plain constant's fields.
    void PublishTrail (ModulationSource& xSource, ModulationSource& ySource);
    // The points the last published path holds (count pairs); null before any.
    const float* PublishedPoints (int32_t& pointCount) const;

private:
    float published[2][2 * capacity] {};
    int32_t publishedCount[2] {};
    std::atomic<int32_t> current { -1 };
};

// The mouse on one pad, called from a face's Render with the pad's rectangle: while the button is held after a
// press inside the rectangle, both sources become plain constants following the pointer and the pointer's
// position (clamped to 0..1) is added to the trail, the oldest point dropped when 256 are held. A press outside, or
// the button up, ends the recording.
void HandleXYPadMouse (XYPadState& pad, const Sprite& area, const MouseState& mouse, ModulationSource& xSource,
                       ModulationSource& ySource);
