/*
 * Turns layers of sprites into vertex arrays and a list of draw calls. BuildGroups cuts a layer
 * into runs of records that can be drawn alike; AddGroups then walks those runs, with the same
 * layer because a group refers to its records by index, and has AddLines, AddShaderQuads or
 * AddAtlasQuads append the vertices. The running triangle and vertex counters say where a call
 * starts in its arrays, so they must stay in step with the vectors. AddCall joins neighbouring
 * atlas calls, and Clear resets arrays and counters together.
 */
#include "ui/render/DrawCallBuilder.h"

#include "ui/render/SecretTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr float AtlasScale = 1.0f / 4096.0f;
    constexpr uint8_t LightKind = static_cast<uint8_t> (SpriteKind::Light);
    constexpr uint8_t ClipKind = static_cast<uint8_t> (SpriteKind::Clip);

    bool IsLineKind (uint8_t kind) { return kind >= 1 && kind <= 3; }
    bool IsShaderKind (int32_t textureKind) { return textureKind == 2 || textureKind == 3; }

    // The surface a quad draws, or null for a record without one.
    const SecretTexture* SurfaceOf (const Sprite& sprite)
    {
        // The kind is tested before the pointer is touched, because a line record keeps two floats
        // in the texture field, as LineRecord::Read shows.
        if (sprite.kind != static_cast<uint8_t> (SpriteKind::Quad) || sprite.texture == nullptr)
            return nullptr;
        return dynamic_cast<const SecretTexture*> (sprite.texture);
    }

    // The -1 of kinds 4 and 5 equals no GroupClass result, so such a record cannot join a running
    // group.
    int SpriteClass (const Sprite& sprite, const SecretTexture* surface)
    {
        if (sprite.kind == 0)
            return surface != nullptr && IsShaderKind (surface->kind) ? 3 : 1;
        if (IsLineKind (sprite.kind))
            return 2;
        return sprite.kind > 5 ? 0 : -1;
    }

    // A group opened by kind 4 or 5 counts by its texture kind, so the quads after it can still
    // join and be drawn from that group.
    int GroupClass (const DrawGroup& group)
    {
        if (group.kind > 5)
            return 0;
        if (IsLineKind (group.kind))
            return 2;
        return IsShaderKind (group.textureKind) ? 3 : 1;
    }

    bool SameColour (uint32_t a, uint32_t b) { return ((a ^ b) & 0x00ffffffu) == 0; }

    // The meter a quad is grouped and drawn with, at most 0.98 so that a full meter still lights the last texel. An
    // atlas texel lights where its 8-bit meter mask exceeds 0.99 less the meter, so the meter is drawn with that
    // threshold in the middle of the 1/255 step it lies in: the meters of one step light the same texels and draw the
    // same frame, and a level that jitters or decays within its step leaves the window at rest. A shader texture takes
    // its meter as it is.
    float GroupMeter (const Sprite& sprite, const SecretTexture* surface)
    {
        const float meter = std::min (sprite.meter, 0.98f);
        if (surface != nullptr && IsShaderKind (surface->kind))
            return meter;
        const float threshold = 0.99f - meter;
        if (threshold >= 1.0f)
            return -0.01f;
        // For meter 0.5 the threshold is 0.49, or 124.95 steps; floored and centred that is 124.5
        // / 255, and the result about 0.5018. A meter of 0.501 also falls in step 124 and gives
        // the same value.
        return 0.99f - (std::floor (std::max (threshold, 0.0f) * 255.0f) + 0.5f) / 255.0f;
    }

    void PushQuad (std::vector<float>& positions, std::vector<float>& uvs, float x0, float y0, float x1, float y1,
                   float u0, float v0, float u1, float v1)
    {
        const float corners[6][4] { { x1, y1, u1, v1 }, { x1, y0, u1, v0 }, { x0, y1, u0, v1 },
                                    { x1, y0, u1, v0 }, { x0, y0, u0, v0 }, { x0, y1, u0, v1 } };
        for (const auto& c : corners)
        {
            positions.push_back (c[0]);
            positions.push_back (c[1]);
            uvs.push_back (c[2]);
            uvs.push_back (c[3]);
        }
    }

    void CellUv (const SecretTexture& surface, float& u0, float& v0, float& u1, float& v1)
    {
        u0 = static_cast<float> (surface.cellX) * AtlasScale;
        v0 = static_cast<float> (surface.cellY) * AtlasScale;
        u1 = static_cast<float> (surface.cellX + surface.cellW) * AtlasScale;
        v1 = static_cast<float> (surface.cellY + surface.cellH) * AtlasScale;
    }
}

// A line record reuses the sprite's fields: the bits of x and y together hold the data pointer,
// those of w the point count, and the texture field holds two floats. memcpy takes the bits as
// they are; a conversion would destroy them. The assertion demands pointers as wide as two floats,
// and x and y must stay adjacent in Sprite.
LineRecord LineRecord::Read (const Sprite& sprite)
{
    static_assert (sizeof (const float*) == 2 * sizeof (float) && sizeof (Texture*) == 2 * sizeof (float));
    LineRecord record;
    std::memcpy (&record.data, &sprite.x, sizeof (record.data));
    std::memcpy (&record.count, &sprite.w, sizeof (record.count));
    record.width = sprite.h;
    float transform[2] {};
    std::memcpy (transform, &sprite.texture, sizeof (transform));
    record.top = transform[0];
    record.bottom = transform[1];
    return record;
}

void DrawCallBuilder::Clear()
{
    calls.clear();
    for (auto* vector : { &spritePositions, &spriteUvs, &spriteStyles, &shaderPositions, &shaderUvs, &shaderBounds,
                          &lineVertices })
        vector->clear();
    spriteTriangles = shaderTriangles = lineVertexCount = 0;
}

void DrawCallBuilder::BuildGroups (const std::vector<Sprite>& layer, std::vector<DrawGroup>& groups)
{
    const int32_t n = static_cast<int32_t> (layer.size());
    // One group variable serves the whole layer and is not reset between groups, so meter, image,
    // light and clip carry over until a record changes them.
    DrawGroup group;
    const auto close = [&] (int32_t end)
    {
        group.count = end - group.first;
        if (group.count > 0)
            groups.push_back (group);
    };

    for (int32_t i = 0; i < n; ++i)
    {
        const Sprite& sprite = layer[static_cast<size_t> (i)];
        const SecretTexture* surface = SurfaceOf (sprite);
        uint8_t startKind = 0;
        bool joins = false;
        // The record before a line is its area, so looking one ahead opens the group at the area
        // with the line's kind. This test has to come first; otherwise the area could join the
        // quads before it and the pair would be split.
        if (i + 1 < n && IsLineKind (layer[static_cast<size_t> (i + 1)].kind))
            startKind = layer[static_cast<size_t> (i + 1)].kind;
        else if (sprite.kind == LightKind || sprite.kind == ClipKind)
            startKind = sprite.kind;
        else if (sprite.kind == 0 && GroupMeter (sprite, surface) != group.meter)
            startKind = 0;
        else
        {
            joins = SpriteClass (sprite, surface) == GroupClass (group) && SameColour (sprite.colour, group.colour)
                    && (surface == nullptr || surface->imageIndex == group.imageIndex);
            startKind = sprite.kind;
        }
        if (joins)
            continue;

        close (i);
        group.kind = startKind;
        group.textureKind = surface != nullptr ? surface->kind : 0;
        if (startKind == 0)
        {
            group.meter = GroupMeter (sprite, surface);
            group.imageIndex = surface != nullptr ? surface->imageIndex : 0;
        }
        group.colour = sprite.colour;
        group.first = i;
        // Tests the record's own kind, not startKind, so a clip or light that directly precedes a
        // line still takes effect.
        if (sprite.kind == ClipKind)
        {
            group.clip[0] = sprite.x;
            group.clip[1] = sprite.y;
            group.clip[2] = sprite.w;
            group.clip[3] = sprite.h;
        }
        else if (sprite.kind == LightKind)
        {
            // An x or y of exactly 0 means no change, whereas w and h always replace the old
            // values.
            if (sprite.x != 0.0f)
                group.light[0] = sprite.x;
            if (sprite.y != 0.0f)
                group.light[1] = sprite.y;
            group.light[2] = sprite.w;
            group.light[3] = sprite.h;
        }
    }
    close (n);
}

void DrawCallBuilder::AddGroups (const std::vector<DrawGroup>& groups, const std::vector<Sprite>& layer,
                                 int32_t batch, int32_t width, int32_t height)
{
    for (const auto& group : groups)
    {
        if (group.kind > 5)
            continue;

        DrawCall call;
        call.kind = group.kind;
        call.textureKind = group.textureKind;
        call.imageIndex = group.imageIndex;
        call.batch = batch;
        call.widthOrMeter = group.meter;
        call.colour = group.colour;
        std::copy (std::begin (group.light), std::end (group.light), call.light);
        std::copy (std::begin (group.clip), std::end (group.clip), call.clip);

        if (IsLineKind (group.kind))
        {
            call.first = lineVertexCount;
            AddLines (group, layer, width, height);
            call.count = lineVertexCount - call.first;
            // widthOrMeter holds the meter for quads but the line width here, read from the second
            // record because the first is the area.
            if (group.count > 1)
                call.widthOrMeter = LineRecord::Read (layer[static_cast<size_t> (group.first + 1)]).width;
        }
        else if (IsShaderKind (group.textureKind))
        {
            call.first = static_cast<int64_t> (shaderTriangles) * 3;
            AddShaderQuads (group, layer, height);
            call.count = static_cast<int64_t> (shaderTriangles) * 3 - call.first;
        }
        else
        {
            call.first = static_cast<int64_t> (spriteTriangles) * 3;
            AddAtlasQuads (group, layer);
            call.count = static_cast<int64_t> (spriteTriangles) * 3 - call.first;
        }

        // A light or clip with no quads behind it adds no vertices and is dropped; its values
        // already live on in the later groups.
        if (call.count > 0)
            AddCall (call);
    }
}

void DrawCallBuilder::AddLines (const DrawGroup& group, const std::vector<Sprite>& layer, int32_t width,
                                int32_t height)
{
    const double w = width, h = height;
    for (int32_t k = 0; k + 1 < group.count; k += 2)
    {
        const Sprite& area = layer[static_cast<size_t> (group.first + k)];
        const Sprite& lineSprite = layer[static_cast<size_t> (group.first + k + 1)];
        const LineRecord line = LineRecord::Read (lineSprite);
        if (line.count < 2 || line.data == nullptr || ! IsLineKind (lineSprite.kind))
            continue;
        for (int32_t j = 0; j < line.count; ++j)
        {
            float x = 0.0f, v = 0.0f;
            if (lineSprite.kind == static_cast<uint8_t> (SpriteKind::Plot))
            {
                // A Plot holds one value per point and spreads the points evenly: with 5 points,
                // point 1 lies at a quarter of the area's width. The other line kinds store x and
                // value in pairs, so data must hold twice count floats.
                x = static_cast<float> (j) / static_cast<float> (line.count - 1) * area.w + area.x;
                v = line.data[j];
            }
            else
            {
                x = line.data[2 * j] * area.w + area.x;
                v = line.data[2 * j + 1];
            }
            const float y = line.Down (v) * area.h + area.y;
            // Maps pixels to -1..1 and turns y upwards: with width 800 and height 600, x 200 gives
            // -0.5 and y 150 gives 0.5.
            const float nx = static_cast<float> (x / w * 2.0 - 1.0);
            const float ny = static_cast<float> ((1.0 - static_cast<double> (y) / h) * 2.0 - 1.0);
            for (int c = 0; c < 4; ++c)
            {
                lineVertices.push_back (nx);
                lineVertices.push_back (ny);
            }
            lineVertexCount += 4;
        }
    }
}

void DrawCallBuilder::AddShaderQuads (const DrawGroup& group, const std::vector<Sprite>& layer, int32_t height)
{
    for (int32_t i = group.first; i < group.first + group.count; ++i)
    {
        const Sprite& sprite = layer[static_cast<size_t> (i)];
        const SecretTexture* surface = SurfaceOf (sprite);
        if (surface == nullptr)
            continue;
        // Width is rounded apart from position, so the quad keeps its size as it moves: w 20.3 is
        // 20 pixels at x 10.4 and at 10.6. A negative half rounds up here, -0.5 to 0, while
        // std::round in AddAtlasQuads gives -1.
        const float x0 = std::floor (sprite.x + 0.5f);
        const float y0 = std::floor (sprite.y + 0.5f);
        const float x1 = x0 + std::floor (sprite.w + 0.5f);
        const float y1 = y0 + std::floor (sprite.h + 0.5f);
        float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
        if (surface->kind == SecretTexture::ImageSurface)
            CellUv (*surface, u0, v0, u1, v1);
        PushQuad (shaderPositions, shaderUvs, x0, y0, x1, y1, u0, v0, u1, v1);
        // The unrounded rectangle, with its lower edge measured from the bottom: height 600, y 100
        // and h 50 give 450.
        const float bounds[4] { sprite.x, static_cast<float> (height) - (sprite.y + sprite.h), 1.0f / sprite.w,
                                1.0f / sprite.h };
        for (int v = 0; v < 6; ++v)
            shaderBounds.insert (shaderBounds.end(), std::begin (bounds), std::end (bounds));
        shaderTriangles += 2;
    }
}

void DrawCallBuilder::AddAtlasQuads (const DrawGroup& group, const std::vector<Sprite>& layer)
{
    // Low byte first: 0xFF336699 gives 0.6, 0.4, 0.2. The fourth value turns the group meter back
    // into the mask threshold, 0.5018 into about 0.488.
    const float style[4] { static_cast<float> (group.colour & 0xffu) / 255.0f,
                           static_cast<float> ((group.colour >> 8) & 0xffu) / 255.0f,
                           static_cast<float> ((group.colour >> 16) & 0xffu) / 255.0f,
                           std::clamp (0.99f - group.meter, 0.0f, 1.0f) };
    for (int32_t i = group.first; i < group.first + group.count; ++i)
    {
        const Sprite& sprite = layer[static_cast<size_t> (i)];
        const SecretTexture* surface = SurfaceOf (sprite);
        if (surface == nullptr)
            continue;
        const float x0 = std::round (sprite.x);
        const float y0 = std::round (sprite.y);
        const float x1 = x0 + std::round (sprite.w);
        const float y1 = y0 + std::round (sprite.h);
        float u0, v0, u1, v1;
        CellUv (*surface, u0, v0, u1, v1);
        PushQuad (spritePositions, spriteUvs, x0, y0, x1, y1, u0, v0, u1, v1);
        for (int v = 0; v < 6; ++v)
            spriteStyles.insert (spriteStyles.end(), std::begin (style), std::end (style));
        spriteTriangles += 2;
    }
}

void DrawCallBuilder::AddCall (const DrawCall& call)
{
    if (! calls.empty())
    {
        auto& previous = calls.back();
        const auto isAtlasCall = [] (const DrawCall& d)
        {
            return (d.kind == 0 || d.kind == LightKind || d.kind == ClipKind) && ! IsShaderKind (d.textureKind);
        };
        // Colour and meter are not compared because spriteStyles carries them for each vertex, so
        // differently coloured quads can share a call. Light and clip exist only in the call and
        // must match. The vertices must also be contiguous: a call with first 0 and count 6 can
        // only be extended by one starting at 6.
        if (isAtlasCall (previous) && isAtlasCall (call) && previous.batch == call.batch
            && previous.textureKind == call.textureKind && previous.first + previous.count == call.first
            && std::equal (std::begin (previous.light), std::end (previous.light), call.light)
            && std::equal (std::begin (previous.clip), std::end (previous.clip), call.clip))
        {
            previous.count += call.count;
            return;
        }
    }
    calls.push_back (call);
}
