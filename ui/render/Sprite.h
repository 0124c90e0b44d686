#pragma once

#include <cstdint>

class Texture;

// What a sprite record is: a textured quad, a line record drawn into the quad before it, or a state record.
enum class SpriteKind : uint8_t
{
    Quad = 0,
    Plot = 1,
    Polyline = 2,
    SharpPolyline = 3,
    Light = 4,
    Clip = 5
};

// One draw record of a render loop layer. A quad draws its texture into the rectangle (drawable pixels, y down).
struct Sprite
{
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    Texture* texture = nullptr;
    // Meter level of a quad; -999 shows no meter.
    float meter = 0.0f;
    uint8_t kind = 0;
    // Alpha in the top byte, red in the low byte.
    uint32_t colour = 0;
};
