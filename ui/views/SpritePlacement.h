#pragma once

#include "ui/render/Sprite.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderLoop.h"

constexpr uint32_t Grey (uint32_t level, uint32_t alpha = 255)
{
    return (alpha << 24) | (level << 16) | (level << 8) | level;
}

// Sizes the texture to the area and places it on the loop's current layer with the loop's colour; the level is
// the quad's meter value (buttons light with 1). A null texture places nothing.
inline void PlaceTexture (RenderLoop& loop, const Sprite& area, Texture* texture, float level = 0.0f)
{
    if (texture == nullptr)
        return;
    texture->SetSize (area.w, area.h);
    Sprite s = area;
    s.texture = texture;
    s.meter = level;
    s.kind = static_cast<uint8_t> (SpriteKind::Quad);
    s.colour = loop.currentColour;
    loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (s);
}

// A light record with its four values.
inline void PlaceLight (RenderLoop& loop, float a, float b, float c, float d)
{
    Sprite light;
    light.x = a;
    light.y = b;
    light.w = c;
    light.h = d;
    light.kind = static_cast<uint8_t> (SpriteKind::Light);
    light.colour = loop.currentColour;
    loop.layers[loop.currentLayer == 1 ? 1 : 0].push_back (light);
}

inline bool SpriteContains (const Sprite& r, float x, float y)
{
    return r.x <= x && x < r.x + r.w && r.y <= y && y < r.y + r.h;
}

// The rectangle (x, y, w, h) in fractions of the area.
inline Sprite PartOf (const Sprite& area, float x, float y, float w, float h)
{
    Sprite part = area;
    part.x = area.x + x * area.w;
    part.y = area.y + y * area.h;
    part.w = w * area.w;
    part.h = h * area.h;
    return part;
}

inline bool MouseOver (const MouseState& mouse, const Sprite& area)
{
    return SpriteContains (area, static_cast<float> (mouse.x), static_cast<float> (mouse.y));
}

// A fresh click that no view above has taken.
inline bool ClickedIn (const MouseState& mouse, const Sprite& area)
{
    return mouse.clicked > 0 && mouse.mouseTaken == 0 && MouseOver (mouse, area);
}
