#include "ui/render/DrawCallBuilder.h"
#include "ui/render/SecretTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
    constexpr int32_t W = 800;
    constexpr int32_t H = 600;

    Sprite Quad (float x, float y, float w, float h, Texture* texture, uint32_t colour = 0xffffffffu,
                 float meter = -999.0f)
    {
        Sprite sprite;
        sprite.x = x;
        sprite.y = y;
        sprite.w = w;
        sprite.h = h;
        sprite.texture = texture;
        sprite.meter = meter;
        sprite.colour = colour;
        return sprite;
    }

    Sprite Record (SpriteKind kind, float x, float y, float w, float h)
    {
        Sprite sprite = Quad (x, y, w, h, nullptr, 0xffffffffu, 0.0f);
        sprite.kind = static_cast<uint8_t> (kind);
        return sprite;
    }

    // The values top and bottom lie on the area's top and bottom edges.
    Sprite Line (SpriteKind kind, const float* data, int32_t count, float width, float top = 0.0f,
                 float bottom = 1.0f)
    {
        Sprite line;
        std::memcpy (&line.x, &data, sizeof (data));
        std::memcpy (&line.w, &count, sizeof (count));
        line.h = width;
        const float transform[2] { top, bottom };
        std::memcpy (&line.texture, transform, sizeof (transform));
        line.kind = static_cast<uint8_t> (kind);
        line.colour = 0xffffffffu;
        return line;
    }

    struct Frame
    {
        std::vector<DrawGroup> groups;
        DrawCallBuilder builder;

        explicit Frame (const std::vector<Sprite>& layer)
        {
            DrawCallBuilder::BuildGroups (layer, groups);
            builder.AddGroups (groups, layer, 0, W, H);
        }
    };

    class DrawCallBuilderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            for (auto* t : { &a, &b })
            {
                t->cellX = 100;
                t->cellY = 200;
                t->cellW = 40;
                t->cellH = 20;
            }
        }

        SecretTexture a, b;
    };
}

TEST_F (DrawCallBuilderTest, QuadsOfOneKindWithOtherColoursOrMetersAreTwoGroupsButOneCall)
{
    struct Case
    {
        const char* name;
        uint32_t secondColour;
        float secondMeter;
        size_t groups;
    };
    for (const Case& c : { Case { "same", 0xffffffffu, -999.0f, 1 },
                           Case { "alpha only differs", 0x00ffffffu, -999.0f, 1 },
                           Case { "colour", 0xff00ff00u, -999.0f, 2 },
                           Case { "meter", 0xffffffffu, 0.5f, 2 } })
    {
        const Frame frame ({ Quad (0, 0, 10, 10, &a), Quad (20, 0, 10, 10, &b, c.secondColour, c.secondMeter) });
        EXPECT_EQ (frame.groups.size(), c.groups) << c.name;
        ASSERT_EQ (frame.builder.calls.size(), 1u) << c.name;
        EXPECT_EQ (frame.builder.calls[0].count, 12) << c.name;
        EXPECT_EQ (frame.builder.spriteTriangles, 4) << c.name;
    }
}

TEST_F (DrawCallBuilderTest, QuadVerticesRoundTheRectangleAndCarryColourAndMeterThreshold)
{
    const Frame frame ({ Quad (10.5f, 20.4f, 30.5f, 9.6f, &a, 0xff4080ffu, 1.0f) });
    const auto& p = frame.builder.spritePositions;
    // (X1, Y1), (X1, Y0), (X0, Y1), (X1, Y0), (X0, Y0), (X0, Y1) with halves rounded away from zero.
    const std::vector<float> expected { 42, 30, 42, 20, 11, 30, 42, 20, 11, 20, 11, 30 };
    EXPECT_EQ (p, expected);
    const auto& uv = frame.builder.spriteUvs;
    EXPECT_FLOAT_EQ (uv[0], 140.0f / 4096.0f);
    EXPECT_FLOAT_EQ (uv[1], 220.0f / 4096.0f);
    EXPECT_FLOAT_EQ (uv[8], 100.0f / 4096.0f);
    EXPECT_FLOAT_EQ (uv[9], 200.0f / 4096.0f);
    const auto& style = frame.builder.spriteStyles;
    EXPECT_FLOAT_EQ (style[0], 1.0f);
    EXPECT_FLOAT_EQ (style[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ (style[2], 64.0f / 255.0f);
    // A full meter is held at 0.98, so its threshold stays above zero; no meter gives threshold 1.
    EXPECT_GT (style[3], 0.0f);
    EXPECT_LT (style[3], 0.011f);
    EXPECT_FLOAT_EQ (Frame ({ Quad (0, 0, 1, 1, &a) }).builder.spriteStyles[3], 1.0f);
}

// The shader lights a texel of an atlas quad when its 8-bit meter mask m / 255 exceeds the quad's threshold, and the
// threshold of a meter v is to light exactly the texels whose m exceeds 255 (0.99 - v): every meter lights the same
// texels as that rule, and two meters that light the same texels give the same vertices, so the frame is the same.
TEST_F (DrawCallBuilderTest, MetersThatLightTheSameTexelsDrawTheSameVertices)
{
    const auto threshold = [this] (float meter)
    {
        return Frame ({ Quad (0, 0, 10, 10, &a, 0xffffffffu, meter) }).builder.spriteStyles[3];
    };
    for (int i = -50; i <= 1100; ++i)
    {
        const float meter = (float) i / 1000.0f + 0.00037f;
        const double bar = 255.0 * std::clamp (0.99 - std::min ((double) meter, 0.98), 0.0, 1.0);
        const float drawn = threshold (meter);
        for (int m = 0; m <= 255; ++m)
            ASSERT_EQ ((float) m / 255.0f > drawn, (double) m > bar) << "meter " << meter << ", mask " << m;
    }
    // A CPU level decaying towards nothing, and one jittering within a step, keep their vertices.
    EXPECT_EQ (threshold (1.0e-13f), threshold (3.0e-4f));
    EXPECT_EQ (threshold (0.0150f), threshold (0.0160f));
    EXPECT_NE (threshold (0.0150f), threshold (0.0200f));
}

TEST_F (DrawCallBuilderTest, ClipAndLightRecordsSetTheStateOfLaterCalls)
{
    const Frame frame ({ Record (SpriteKind::Light, 0.25f, 0.75f, 2.0f, 3.0f), Quad (0, 0, 10, 10, &a),
                         Record (SpriteKind::Light, 0.0f, 0.5f, 4.0f, 5.0f), Quad (0, 0, 10, 10, &a),
                         Record (SpriteKind::Clip, 5, 6, 70, 80), Quad (0, 0, 10, 10, &a),
                         Record (SpriteKind::Clip, 0, 0, 1000000, 1000000), Quad (0, 0, 10, 10, &a) });
    const auto& calls = frame.builder.calls;
    ASSERT_EQ (calls.size(), 4u);
    EXPECT_EQ (std::vector<float> (calls[0].light, calls[0].light + 4), (std::vector<float> { 0.25f, 0.75f, 2, 3 }));
    // A light x of 0 keeps the previous one.
    EXPECT_EQ (std::vector<float> (calls[1].light, calls[1].light + 4), (std::vector<float> { 0.25f, 0.5f, 4, 5 }));
    EXPECT_EQ (std::vector<float> (calls[2].clip, calls[2].clip + 4), (std::vector<float> { 5, 6, 70, 80 }));
    EXPECT_EQ (calls[3].clip[2], 1000000.0f);
    EXPECT_EQ (calls[3].first, 18);
}

TEST_F (DrawCallBuilderTest, LinesGiveFourVerticesPerPointInDeviceCoordinates)
{
    const float polyline[] { 0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f };
    const float plot[] { 0.0f, 1.0f };
    const float single[] { 0.5f, 0.5f };
    const Frame frame ({ Quad (100, 100, 200, 100, nullptr), Line (SpriteKind::Polyline, polyline, 3, 0.02f),
                         Quad (0, 0, 800, 600, nullptr), Line (SpriteKind::Plot, plot, 2, -0.03f, -0.5f, 1.5f),
                         Quad (0, 0, 800, 600, nullptr), Line (SpriteKind::SharpPolyline, single, 1, 0.02f) });
    const auto& b = frame.builder;
    EXPECT_EQ (b.lineVertexCount, 4 * 3 + 4 * 2);
    ASSERT_EQ (b.calls.size(), 2u);
    EXPECT_EQ (b.calls[0].kind, 2);
    EXPECT_EQ (b.calls[0].count, 12);
    EXPECT_FLOAT_EQ (b.calls[0].widthOrMeter, 0.02f);
    EXPECT_EQ (b.calls[1].first, 12);
    EXPECT_FLOAT_EQ (b.calls[1].widthOrMeter, -0.03f);

    // Point (0.5, 1) of the polyline: x = 200, y = 200 pixels.
    EXPECT_FLOAT_EQ (b.lineVertices[8], 200.0f / 800.0f * 2.0f - 1.0f);
    EXPECT_FLOAT_EQ (b.lineVertices[9], (1.0f - 200.0f / 600.0f) * 2.0f - 1.0f);
    EXPECT_EQ (b.lineVertices[8], b.lineVertices[14]);
    // The plot's second value 1.0 at the right edge, three quarters of the way from -0.5 at the top to 1.5 at the
    // bottom: y = 450.
    EXPECT_FLOAT_EQ (b.lineVertices[32], 1.0f);
    EXPECT_FLOAT_EQ (b.lineVertices[33], (1.0f - 450.0f / 600.0f) * 2.0f - 1.0f);
}

TEST_F (DrawCallBuilderTest, ShaderTexturesDrawInCallsOfTheirOwnWithBoundsFromTheBottom)
{
    SecretTexture shader, other;
    shader.kind = other.kind = SecretTexture::ShaderSurface;
    shader.imageIndex = 4;
    other.imageIndex = 5;
    const Frame frame ({ Quad (10, 20, 100, 50, &shader), Quad (120, 20, 100, 50, &shader),
                         Quad (230, 20, 100, 50, &other), Quad (0, 0, 10, 10, &a) });
    const auto& calls = frame.builder.calls;
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].imageIndex, 4);
    EXPECT_EQ (calls[0].count, 12);
    EXPECT_EQ (calls[1].imageIndex, 5);
    EXPECT_EQ (calls[1].first, 12);
    EXPECT_EQ (calls[2].textureKind, 1);
    EXPECT_EQ (frame.builder.shaderTriangles, 6);
    // uv 0..1 for a shader surface; bounds (x, H − (y + h), 1 / w, 1 / h).
    EXPECT_FLOAT_EQ (frame.builder.shaderUvs[0], 1.0f);
    EXPECT_FLOAT_EQ (frame.builder.shaderUvs[9], 0.0f);
    const std::vector<float> bounds (frame.builder.shaderBounds.begin(), frame.builder.shaderBounds.begin() + 4);
    EXPECT_EQ (bounds, (std::vector<float> { 10.0f, 530.0f, 0.01f, 0.02f }));
}
