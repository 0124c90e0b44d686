/*
 * Places surfaces as cells in a 4096 by 4096 atlas and checks where they land, how large they are
 * and which texels are uploaded. Each test draws into SecretTexture objects, wraps them with
 * QuadOf and gives them to PlaceTextures, whose second argument asks for a full rebuild when true
 * and adds to the existing layout when false. Upload must come afterwards, since placing queues
 * the drawing it needs. UploadProbe receives the result and keeps the rectangles and a few chosen
 * texels.
 */
#include "ui/render/FontCache.h"
#include "ui/render/RenderBatch.h"
#include "ui/render/SecretTexture.h"
#include "ui/views/Style.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace
{
    using Texel = std::array<uint8_t, 4>;

    // The sprite holds the texture's address, so the texture must outlive it. The fixed 10 by 10
    // quad does not matter to the atlas: cells follow the texture's own size.
    Sprite QuadOf (Texture& texture)
    {
        Sprite sprite;
        sprite.texture = &texture;
        sprite.w = 10.0f;
        sprite.h = 10.0f;
        return sprite;
    }

    // A texture whose picture varies along both axes (a line), so its cell keeps its pixel size.
    std::unique_ptr<SecretTexture> VaryingTexture (int w, int h)
    {
        auto texture = std::make_unique<SecretTexture>();
        texture->SetSize (static_cast<float> (w), static_cast<float> (h));
        texture->DrawLineIn (0xffffffffu, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f);
        return texture;
    }

    juce::Rectangle<int> CellOf (const SecretTexture& texture)
    {
        return { texture.cellX, texture.cellY, texture.cellW, texture.cellH };
    }

    // Records each uploaded rectangle and the texels at chosen atlas points.
    struct UploadProbe
    {
        explicit UploadProbe (std::vector<juce::Point<int>> pointsToRead)
            : points (std::move (pointsToRead))
        {
        }

        RenderBatch::UploadFunction Function()
        {
            return [this] (int x, int y, int w, int h, const uint8_t* pixels, int lineStride)
            {
                rectangles.emplace_back (x, y, w, h);
                for (const auto& p : points)
                {
                    // A point outside the rectangle gets no entry, so a later at() throws instead
                    // of passing on a zero texel.
                    if (! juce::Rectangle<int> (x, y, w, h).contains (p))
                        continue;
                    // The pixels start at the rectangle's corner, not the atlas's, and lineStride
                    // counts bytes. For the rectangle (3, 2, 3, 3) and the point (4, 3) the texel
                    // lies one stride plus 4 bytes in.
                    const uint8_t* texel = pixels + (p.y - y) * lineStride + (p.x - x) * 4;
                    texels[{ p.x, p.y }] = { texel[0], texel[1], texel[2], texel[3] };
                }
            };
        }

        std::vector<juce::Point<int>> points;
        std::vector<juce::Rectangle<int>> rectangles;
        std::map<std::pair<int, int>, Texel> texels;
    };

    class RenderBatchTest : public ::testing::Test
    {
    protected:
        Style style;
        FontCache fonts { style };
        RenderBatch batch;
    };
}

// With the gaps, the neighbour of a 100-wide cell at x 3 starts at 3 + 100 + 3 + 1 = 107. The
// 60-high texture can't fit the 50-high shelf, so it starts another at 2 + 50 + 2 = 54.
TEST_F (RenderBatchTest, ShelvesFillFromTheTopLeftWithGaps)
{
    auto first = VaryingTexture (100, 50);
    auto second = VaryingTexture (100, 50);
    auto third = VaryingTexture (80, 60);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (*first), QuadOf (*second), QuadOf (*third) }, true));

    // The two of equal height share the first shelf, one free column left of each cell and three right of it.
    const std::set<std::pair<int, int>> shelf { { first->cellX, first->cellY }, { second->cellX, second->cellY } };
    EXPECT_EQ (shelf, (std::set<std::pair<int, int>> { { 3, 2 }, { 107, 2 } }));
    EXPECT_EQ (CellOf (*third), juce::Rectangle<int> (3, 54, 80, 60));

    auto fourth = VaryingTexture (90, 60);
    // Without a rebuild the earlier cells stay, and the newcomer continues the 60-high shelf at 3
    // + 80 + 4 = 87.
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (*fourth) }, false));
    EXPECT_EQ (CellOf (*fourth), juce::Rectangle<int> (87, 54, 90, 60));
}

TEST_F (RenderBatchTest, BestFitChoosesTheFreeRectangleWithTheLeastSpareHeight)
{
    auto tall = VaryingTexture (100, 80);
    auto low = VaryingTexture (100, 40);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (*tall), QuadOf (*low) }, true));
    // The 80-high shelf (spare 40) beats the rest of the atlas for the 40-high texture.
    EXPECT_EQ (CellOf (*tall), juce::Rectangle<int> (3, 2, 100, 80));
    EXPECT_EQ (CellOf (*low), juce::Rectangle<int> (107, 2, 100, 40));
}

TEST_F (RenderBatchTest, UniformTexturesTakeThreeTexelsAlongTheirConstantAxes)
{
    SecretTexture plain;
    plain.SetSize (500.0f, 200.0f);
    plain.DrawPlainTile();
    auto strip = VaryingTexture (300, 40);
    // Overrides the varying mark left by the line. Bit 1 is the horizontal axis, so the width
    // shrinks to 3 while the height stays 40.
    strip->SetUniformAxes (1);
    SecretTexture huge;
    huge.SetSize (5000.0f, 5000.0f);
    huge.DrawRectangleIn (0xff000000u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (plain), QuadOf (*strip), QuadOf (huge) }, true));
    EXPECT_EQ (plain.cellW, 3);
    EXPECT_EQ (plain.cellH, 3);
    EXPECT_EQ (strip->cellW, 3);
    EXPECT_EQ (strip->cellH, 40);
    EXPECT_EQ (huge.cellW, 3);
    EXPECT_EQ (huge.GetDivisorX(), 1);
}

// Halving applies to both sides and rounds down, so 100 x 4097 becomes 50 x 2048. The cases sit on
// either side of the limits: 1025 x 512 (524800 texels) is halved and 1025 x 511 (523775) is not,
// while 1024 x 600 stays whole despite its larger area.
TEST_F (RenderBatchTest, LargeTexturesAreStoredAtHalfResolution)
{
    struct Case
    {
        int w, h;
        int cellW, cellH;
    };
    for (const auto& c : { Case { 4100, 10, 2050, 5 }, Case { 2000, 300, 1000, 150 }, Case { 1024, 600, 1024, 600 },
                           Case { 1025, 512, 512, 256 }, Case { 1025, 511, 1025, 511 }, Case { 100, 4097, 50, 2048 } })
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        RenderBatch fresh;
        auto texture = VaryingTexture (c.w, c.h);
        ASSERT_TRUE (fresh.PlaceTextures ({ QuadOf (*texture) }, true));
        EXPECT_EQ (texture->cellW, c.cellW);
        EXPECT_EQ (texture->cellH, c.cellH);
    }
}

// Skipping a texture is not a failure, so PlaceTextures still returns true. The first has a
// picture but no size; the second has a size, but only its meter plane is drawn and the main plane
// is empty.
TEST_F (RenderBatchTest, TexturesWithoutSizeOrPictureNeverEnterTheAtlas)
{
    SecretTexture unsized;
    unsized.DrawPlainTile();
    SecretTexture blank;
    blank.SetSize (10.0f, 10.0f);
    blank.DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (unsized), QuadOf (blank) }, true));
    EXPECT_TRUE (batch.placed.empty());
    EXPECT_EQ (batch.mainBuffer.size, 0);
}

TEST_F (RenderBatchTest, AViewTooLargeForTheAtlasFailsAndSetsTheFullFlagUntilARebuildSucceeds)
{
    // At 4095 the texture is not halved, yet a cell starting at column 3 would end at 4098, past
    // the atlas's 4096 columns, so even a rebuild can't place it.
    auto wide = VaryingTexture (4095, 100);
    EXPECT_FALSE (batch.PlaceTextures ({ QuadOf (*wide) }, false));
    EXPECT_TRUE (batch.full);
    EXPECT_FALSE (batch.PlaceTextures ({ QuadOf (*wide) }, true));
    EXPECT_TRUE (batch.full);

    auto small = VaryingTexture (100, 100);
    EXPECT_TRUE (batch.PlaceTextures ({ QuadOf (*small) }, true));
    EXPECT_FALSE (batch.full);
}

TEST_F (RenderBatchTest, FullUploadComposesReliefMeterGreyAndCoverage)
{
    SecretTexture texture;
    texture.SetSize (20.0f, 10.0f);
    texture.DrawRectangleIn (GreyColour (0.5f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawPlaneRectangle (1, GreyColour (0.25f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.75f);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (texture) }, true));
    ASSERT_EQ (CellOf (texture), juce::Rectangle<int> (3, 2, 3, 3));
    EXPECT_FALSE (texture.IsChanged());

    UploadProbe probe ({ { 4, 3 }, { 2000, 2000 } });
    ASSERT_TRUE (batch.Upload (false, 1.0f, fonts, probe.Function()));
    ASSERT_EQ (probe.rectangles.size(), 1u);
    EXPECT_EQ (probe.rectangles[0], juce::Rectangle<int> (0, 0, 4096, 4096));
    EXPECT_EQ (probe.texels.at ({ 4, 3 }), (Texel { 64, 191, 128, 255 }));
    EXPECT_EQ (probe.texels.at ({ 2000, 2000 }), (Texel { 0, 0, 0, 0 }));

    // Drawn again: only its cell is uploaded. Unchanged: nothing is.
    texture.Clear();
    texture.DrawRectangleIn (GreyColour (1.0f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawPlaneRectangle (1, GreyColour (0.25f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.75f);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (texture) }, false));
    UploadProbe incremental ({ { 4, 3 } });
    ASSERT_TRUE (batch.Upload (false, 1.0f, fonts, incremental.Function()));
    ASSERT_EQ (incremental.rectangles.size(), 1u);
    EXPECT_EQ (incremental.rectangles[0], juce::Rectangle<int> (3, 2, 3, 3));
    EXPECT_EQ (incremental.texels.at ({ 4, 3 }), (Texel { 64, 191, 255, 255 }));

    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (texture) }, false));
    UploadProbe idle ({});
    EXPECT_FALSE (batch.Upload (false, 1.0f, fonts, idle.Function()));
    EXPECT_TRUE (idle.rectangles.empty());
}

// The first Upload argument asks for the flat look: the relief byte is 0 although the relief plane
// holds 0.25, in a full upload and an incremental one alike.
TEST_F (RenderBatchTest, FlatLookUploadsNoRelief)
{
    SecretTexture texture;
    texture.SetSize (20.0f, 10.0f);
    texture.DrawRectangleIn (GreyColour (0.5f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawPlaneRectangle (1, GreyColour (0.25f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    for (bool force : { true, false })
    {
        SCOPED_TRACE (force);
        // Placing clears the change mark; unless it is set again, the pass with force false has
        // nothing to upload.
        texture.SetPlaneChanged (0, true);
        ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (texture) }, force));
        UploadProbe probe ({ { 4, 3 } });
        ASSERT_TRUE (batch.Upload (true, 1.0f, fonts, probe.Function()));
        EXPECT_EQ (probe.texels.at ({ 4, 3 }), (Texel { 0, 0, 128, 255 }));
    }
}

TEST_F (RenderBatchTest, ImageSurfacesUploadTheirOwnPixels)
{
    SecretTexture image;
    image.kind = SecretTexture::ImageSurface;
    image.SetSize (20.0f, 10.0f);
    image.DrawRectangleIn (0xff336699u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (image) }, true));
    EXPECT_EQ (batch.mainBuffer.size, 0);
    UploadProbe probe ({ { 4, 3 } });
    ASSERT_TRUE (batch.Upload (false, 1.0f, fonts, probe.Function()));
    EXPECT_EQ (probe.rectangles.back(), CellOf (image));
    // The colour 0xff336699 arrives in the byte order blue, green, red, alpha.
    EXPECT_EQ (probe.texels.at ({ 4, 3 }), (Texel { 0x99, 0x66, 0x33, 0xff }));
}

TEST_F (RenderBatchTest, ATextureMadeWhereAFreedOneWasIsPlacedAnew)
{
    // One aligned buffer gives both textures the same address, so an address alone can't tell them
    // apart. The buffer runs no destructors, which is why each object is destroyed by hand.
    alignas (SecretTexture) unsigned char storage[sizeof (SecretTexture)];
    auto* first = new (storage) SecretTexture();
    first->SetSize (40.0f, 40.0f);
    first->DrawLineIn (0xffffffffu, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (*first) }, true));
    first->~SecretTexture();

    auto* second = new (storage) SecretTexture();
    second->SetSize (40.0f, 40.0f);
    second->DrawLineIn (0xffffffffu, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (*second) }, false));
    EXPECT_TRUE (batch.IsPlaced (*second));
    EXPECT_EQ (second->cellW, 40);
    EXPECT_GT (batch.mainBuffer.size, 0);
    second->~SecretTexture();
}

// The records written straight into the plane describe a white fill over the whole atlas. If they
// were queued, the grey would read 255 instead of 128 and (2000, 2000) would not stay transparent.
TEST_F (RenderBatchTest, RecordsAfterARegionRecordInAPlaneAreNotQueued)
{
    SecretTexture texture;
    texture.SetSize (20.0f, 10.0f);
    texture.DrawRectangleIn (GreyColour (0.5f), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    WriteBeginRegion (*texture.EditPlane (0), 0, 0, 4096, 4096);
    WriteColour (*texture.EditPlane (0), 0xffffffffu);
    WriteRectangle (*texture.EditPlane (0), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    ASSERT_TRUE (batch.PlaceTextures ({ QuadOf (texture) }, true));

    UploadProbe probe ({ { 4, 3 }, { 2000, 2000 } });
    ASSERT_TRUE (batch.Upload (false, 1.0f, fonts, probe.Function()));
    EXPECT_EQ (probe.texels.at ({ 4, 3 })[2], 128);
    EXPECT_EQ (probe.texels.at ({ 2000, 2000 })[3], 0);
}
