#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>
#include <vector>

// A run of consecutive sprites of one layer that share one drawing state.
struct DrawGroup
{
    // 0 quads, 1 to 3 a line (the kind of its line records), 4 light, 5 clip.
    uint8_t kind = 0;
    int32_t textureKind = 1;
    int32_t imageIndex = 0;
    int32_t first = 0;
    int32_t count = 0;
    // At most 0.98, so that a full meter still lights the last texel; an atlas quad's in the middle of the step of
    // the texels it lights.
    float meter = -999.0f;
    uint32_t colour = 0xff0000ffu;
    // Light x, y, intensity, distance.
    float light[4] { 0.5f, 0.5f, 0.5f, 0.5f };
    // Scissor x, y, w, h in drawable pixels; a side of 1,000,000 or more means no clipping.
    float clip[4] { 0.0f, 0.0f, 1000000.0f, 1000000.0f };
};

// What one GL draw command draws.
struct DrawCall
{
    uint8_t kind = 0;
    int32_t textureKind = 0;
    int32_t imageIndex = 0;
    // Which atlas texture to bind.
    int32_t batch = 0;
    int64_t first = 0;
    int64_t count = 0;
    // The first line record's width for lines, else the group's meter.
    float widthOrMeter = 0.0f;
    uint32_t colour = 0;
    float light[4] {};
    float clip[4] {};
};

// The line record that shares a sprite's bytes: the points where x and y are, the count in w, the width in h, the
// values that lie on the area's top and bottom edges where the texture pointer is.
struct LineRecord
{
    const float* data = nullptr;
    int32_t count = 0;
    float width = 0.0f;
    float top = 0.0f;
    float bottom = 1.0f;

    // Where the value lies down the area, 0 at its top edge and 1 at its bottom edge.
    float Down (float value) const { return bottom != top ? (value - top) / (bottom - top) : 0.0f; }

    static LineRecord Read (const Sprite& sprite);
};

// Turns the sprite layers of one frame into vertex arrays and draw calls: the CPU half of the render pass.
// Vertex positions are in drawable pixels (y down) for the sprite and shader layers and in normalised device
// coordinates for lines, whose every point is stored four times.
class DrawCallBuilder
{
public:
    // Empties the vertices and the draw calls; the storage stays.
    void Clear();

    // The groups of one view's layer; light and clip carry over from group to group.
    static void BuildGroups (const std::vector<Sprite>& layer, std::vector<DrawGroup>& groups);

    // Adds the vertices of the groups of batch b and at most one draw call per group, merging atlas calls that
    // continue the previous one under the same light and clip.
    void AddGroups (const std::vector<DrawGroup>& groups, const std::vector<Sprite>& layer, int32_t batch,
                    int32_t width, int32_t height);

    std::vector<DrawCall> calls;

    // Sprite layer: position (2), uv (2), style (4: colour and meter threshold) per vertex.
    std::vector<float> spritePositions;
    std::vector<float> spriteUvs;
    std::vector<float> spriteStyles;
    int32_t spriteTriangles = 0;

    // Shader layer: position (2), uv (2), bounds (4: left, bottom measured upwards, 1 / width, 1 / height).
    std::vector<float> shaderPositions;
    std::vector<float> shaderUvs;
    std::vector<float> shaderBounds;
    int32_t shaderTriangles = 0;

    // Line layer: one point (2) per vertex.
    std::vector<float> lineVertices;
    int32_t lineVertexCount = 0;

private:
    void AddLines (const DrawGroup& group, const std::vector<Sprite>& layer, int32_t width, int32_t height);
    void AddShaderQuads (const DrawGroup& group, const std::vector<Sprite>& layer, int32_t height);
    void AddAtlasQuads (const DrawGroup& group, const std::vector<Sprite>& layer);
    void AddCall (const DrawCall& call);
};
