/*
 * Collects one frame's drawing as sprites in two layers. BeginFrame empties them and sets the
 * screen size, then the drawing calls append to the layer that currentLayer selects. A line takes
 * two consecutive entries, the area and then a record that reuses the sprite's fields; the record
 * holds a pointer to the caller's data, not a copy.
 */
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr size_t reservedSprites = 4096;

    // A line record shares the sprite's bytes: points where x and y are, the count in w, the width in h, the
    // values at the top and bottom edges where the texture pointer is.
    Sprite MakeLineRecord (const float* points, int32_t count, float width, float top, float bottom, SpriteKind kind,
                           uint32_t colour)
    {
        // The pointer is copied bytewise over two neighbouring floats, x and then y, which only
        // fits where a pointer takes as much room as two floats; elsewhere the build stops here.
        static_assert (sizeof (float*) == 2 * sizeof (float) && sizeof (Texture*) == 2 * sizeof (float));
        Sprite line;
        std::memcpy (&line.x, &points, sizeof (points));
        std::memcpy (&line.w, &count, sizeof (count));
        line.h = width;
        float transform[2] { top, bottom };
        std::memcpy (&line.texture, transform, sizeof (transform));
        line.kind = static_cast<uint8_t> (kind);
        line.colour = colour;
        return line;
    }
}

RenderLoop::RenderLoop()
{
    for (auto& layer : layers)
        layer.reserve (reservedSprites);
    screen.w = 1000.0f;
    screen.h = 600.0f;
    std::fill (std::begin (palette), std::end (palette), 0xff000000u);
}

void RenderLoop::BeginFrame (int32_t width, int32_t height, int32_t, bool, float dpi, float fps)
{
    screen = Sprite {};
    screen.w = static_cast<float> (width);
    screen.h = static_cast<float> (height);
    dotsPerInch = dpi;
    framesPerSecond = fps;
    for (auto& layer : layers)
        layer.clear();
    parameterAreas.clear();
}

namespace
{
    float ScaledWidth (float width, const Sprite& area, const Sprite& screen)
    {
        const float height = std::trunc (screen.h);
        // On a screen 600 high, an area 60 high turns a width of 2 into 0.2, while a width of 10
        // would give 1.0 and is cut to 0.5. With no screen height the width is not scaled, which
        // avoids a division by zero.
        return std::min (0.5f, height > 0.0f ? width * (area.h / height) : width);
    }
}

void RenderLoop::DrawPolyline (const Sprite& area, const float* points, int32_t count, float width, float top,
                               float bottom, bool sharp)
{
    PushLineRecord (area, points, count, ScaledWidth (width, area, screen), top, bottom,
                    sharp ? SpriteKind::SharpPolyline : SpriteKind::Polyline);
}

void RenderLoop::DrawPlot (const Sprite& area, const float* values, int32_t count, float width, float top,
                           float bottom)
{
    PushLineRecord (area, values, count, ScaledWidth (width, area, screen), top, bottom, SpriteKind::Plot);
}

void RenderLoop::PushLineRecord (const Sprite& area, const float* data, int32_t count, float width, float top,
                                 float bottom, SpriteKind kind)
{
    if (data == nullptr || count < 2)
        return;
    auto& layer = layers[currentLayer == 1 ? 1 : 0];
    Sprite copy = area;
    copy.colour = currentColour;
    layer.push_back (copy);
    layer.push_back (MakeLineRecord (data, count, width, top, bottom, kind, currentColour));
}
