/*
 * Checks the pictures of the wind instruments at three levels: the placement that fits a picture's
 * box into the texture, the strokes and holes drawn with it, and whole panels saved as images.
 * StrokeTexture keeps the drawing calls it receives, and PictureX and PictureY undo the placement,
 * so a stroke can be compared with its box in the picture's own coordinates. The key mark is
 * checked through the sprites it adds to a fake render loop.
 */
#include "instruments/reeds/ReedModule.h"
#include "instruments/reeds/SaxModule.h"
#include "instruments/reeds/WindPictures.h"
#include "state/LoadData.h"
#include "tests/framework/FrameworkFakes.h"
#include "tests/support/face/FaceModuleAPI.h"
#include "tests/support/face/FaceSnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using reeds::ReedInstrument;

namespace
{
    constexpr int host = 5;

    // Records the strokes and holes of a drawing in texture units.
    class StrokeTexture : public RecordingTexture
    {
    public:
        struct Stroke
        {
            uint32_t colour;
            float x1, y1, x2, y2, width;
        };
        struct Hole
        {
            uint32_t colour;
            float x, y, w, h, line;
        };

        // DrawLine carries no colour, so the one set last is kept here and copied into the strokes
        // that follow.
        void SetColour (uint32_t c) override { colour = c; }
        void DrawLine (float x1, float y1, float x2, float y2, float width) override
        {
            strokes.push_back ({ colour, x1, y1, x2, y2, width });
        }
        // An ellipse brings its own colour and leaves the current one untouched.
        void DrawEllipseIn (uint32_t c, float x, float y, float w, float h, float line) override
        {
            holes.push_back ({ c, x, y, w, h, line });
        }

        // The rightmost end point of the strokes in texture units, or 0 without strokes. Line
        // widths and holes do not count.
        float Right() const
        {
            float right = 0.0f;
            for (const auto& s : strokes)
                right = std::max ({ right, s.x1, s.x2 });
            return right;
        }

        uint32_t colour = 0;
        std::vector<Stroke> strokes;
        std::vector<Hole> holes;
    };

    // The picture point of a texture point under a placement {x, y, sx, sy}.
    float PictureX (const std::array<float, 4>& p, float x) { return (x - p[0]) / p[2]; }
    // Inverts y' = p[1] + p[3] · y; the scale must not be zero.
    float PictureY (const std::array<float, 4>& p, float y) { return (y - p[1]) / p[3]; }
}

TEST (WindPictures, PlacementCentresTheBoxAndLimitsItsHeight)
{
    // The bassoon: sx = 0.9/0.56, sy = min(1.25·sx, 0.76/0.40) = 1.9.
    const auto bassoon = reeds::PicturePlacement (ReedInstrument::Row (0).box);
    // 1.25 · 1.607 = 2.009 would make the picture too tall, so the height limit of 1.9 decides.
    EXPECT_NEAR (bassoon[2], 1.607f, 1e-3f);
    EXPECT_FLOAT_EQ (bassoon[3], 1.9f);
    for (int32_t r = 0; r < ReedInstrument::count; ++r)
    {
        // The box is {x, y, width, height}. Its centre must land on (0.5, 0.44), its width always
        // fills 0.9 of the texture, and its height may stay below 0.76.
        const auto& box = ReedInstrument::Row (r).box;
        const auto p = reeds::PicturePlacement (box);
        EXPECT_NEAR (p[0] + p[2] * (box[0] + 0.5f * box[2]), 0.5f, 1e-6f) << r;
        EXPECT_NEAR (p[1] + p[3] * (box[1] + 0.5f * box[3]), 0.44f, 1e-6f) << r;
        EXPECT_NEAR (p[2] * box[2], 0.9f, 1e-6f) << r;
        EXPECT_LE (p[3] * box[3], 0.76f + 1e-6f) << r;
    }
}

TEST (WindPictures, TheDrawingsStayInTheirBoxesWithTheirStyle)
{
    for (int32_t r = 0; r < ReedInstrument::count; ++r)
    {
        const auto& row = ReedInstrument::Row (r);
        StrokeTexture texture;
        const auto p = reeds::DrawReedPicture (&texture, row);
        ASSERT_FALSE (texture.strokes.empty()) << row.name;
        for (const auto& s : texture.strokes)
        {
            EXPECT_EQ (s.colour, 0xffc7c7c7u);
            EXPECT_EQ (s.width, 0.014f);
            // Both ends are taken back to picture coordinates. A straight stroke between two
            // points of a rectangle stays inside it, so the ends are enough, apart from the line's
            // width.
            for (const auto& [x, y] : { std::pair { s.x1, s.y1 }, { s.x2, s.y2 } })
            {
                EXPECT_GE (PictureX (p, x), row.box[0] - 1e-4f) << row.name;
                EXPECT_LE (PictureX (p, x), row.box[0] + row.box[2] + 1e-4f) << row.name;
                EXPECT_GE (PictureY (p, y), row.box[1] - 1e-4f) << row.name;
                EXPECT_LE (PictureY (p, y), row.box[1] + row.box[3] + 1e-4f) << row.name;
            }
        }
        for (const auto& h : texture.holes)
        {
            EXPECT_EQ (h.colour, 0xffe8e8e8u);
            EXPECT_EQ (h.line, 0.004f);
        }
    }
    // One number per reed instrument in row order; a new row needs an entry here.
    const size_t holes[] = { 5, 5, 6, 6, 6, 6 };
    for (int32_t r = 0; r < ReedInstrument::count; ++r)
    {
        // A fresh texture for each drawing, as the recorded holes add up.
        StrokeTexture texture;
        reeds::DrawReedPicture (&texture, ReedInstrument::Row (r));
        EXPECT_EQ (texture.holes.size(), holes[r]) << r;
    }
    for (int32_t position = 0; position < 4; ++position)
    {
        StrokeTexture texture;
        reeds::DrawSaxPicture (&texture, position);
        // Position 3 has one hole more than the others.
        EXPECT_EQ (texture.holes.size(), position == 3 ? 5u : 4u);
        for (const auto& s : texture.strokes)
            EXPECT_EQ (s.width, 0.018f);
        for (const auto& h : texture.holes)
            EXPECT_EQ (h.colour, 0xffdbdbdbu);
    }
}

TEST (WindPictures, TheEbClarinetIsATenthShorterThanTheBb)
{
    StrokeTexture bb, eb;
    const auto pb = reeds::DrawReedPicture (&bb, ReedInstrument::Row (3));
    const auto pe = reeds::DrawReedPicture (&eb, ReedInstrument::Row (5));
    // Both boxes are 0.75 wide: the same scale.
    EXPECT_FLOAT_EQ (pb[2], pe[2]);
    // The right ends are compared after the placement is undone, because the two boxes may be
    // shifted differently although their scale is the same.
    EXPECT_NEAR (PictureX (pb, bb.Right()), 0.84f, 1e-5f);
    EXPECT_NEAR (PictureX (pe, eb.Right()), 0.74f, 1e-5f);
    EXPECT_NEAR (PictureX (pb, bb.Right()) - PictureX (pe, eb.Right()), 0.1f, 1e-5f);
}

TEST (WindPictures, TheKeyMarkLiftsWithTheKeyState)
{
    RecordingTexture bar;
    // Offsets and sizes differ between the axes, so a mix-up of x and y or a missing offset
    // changes the expected numbers.
    const Sprite frame { 100.0f, 50.0f, 200.0f, 300.0f };
    for (const auto& [anchor, position] : { std::pair { std::array<float, 2> { 0.421f, 0.332f }, 0 },
                                             { std::array<float, 2> { 0.421f, 0.332f }, 2 },
                                             { std::array<float, 2> { 0.272f, 0.288f }, 3 } })
        EXPECT_EQ (reeds::SaxKeyAnchor (position), anchor) << position;
    // The two ends of the key state: 0 is at rest and 255 fully lifted.
    for (const uint32_t key : { 0u, 255u })
    {
        FakeRenderLoop loop;
        reeds::DrawReedKeyMark (loop, frame, &bar, key, 0.421f, 0.332f);
        // The stem is added before the pad, and the indices below depend on that order.
        ASSERT_EQ (loop.layers[0].size(), 2u);
        const auto& stem = loop.layers[0][0];
        const auto& pad = loop.layers[0][1];
        // The lift is a share of the frame's height: 0.044 · 300 = 13.2. The pad's top goes from
        // 147.5 to 134.3 while the stem grows from 6.9 to 20.1, so the two stay joined.
        const float d = key == 255u ? 0.044f : 0.0f;
        EXPECT_NEAR (pad.y, 50.0f + 300.0f * (0.332f - 0.007f - d), 1e-3f) << key;
        EXPECT_NEAR (stem.h, 300.0f * (0.023f + d), 1e-3f) << key;
        // The pad is centred on the anchor: it starts at 179.4 and is 9.6 wide, which puts its
        // middle at 184.2 = 100 + 200 · 0.421.
        EXPECT_NEAR (pad.x, 100.0f + 200.0f * (0.421f - 0.024f), 1e-3f);
        EXPECT_NEAR (pad.w, 200.0f * 0.048f, 1e-3f);
    }
}

TEST (WindPictures, TheTenPanelsAreDrawn)
{
    int written = 0;
    for (int32_t position = 0; position < 4; ++position)
    {
        FaceModuleAPI api (host);
        SaxProcessor processor (api, host, LoadData {}, 48000);
        // The parameter runs from 0 to 1, so the four positions become 0, 1/3, 2/3 and 1; the six
        // reeds below are divided by 5 in the same way.
        api.SetParameterValue (host, SaxModule::instrument, (float) position / 3.0f);
        FaceSnapshot face (processor, 300, 400);
        ASSERT_TRUE (face.Play ({}));
        written += face.Save ("sax-face-" + juce::String (position)).existsAsFile() ? 1 : 0;
    }
    for (int32_t row = 0; row < ReedInstrument::count; ++row)
    {
        FaceModuleAPI api (host);
        ReedProcessor processor (api, host, LoadData {}, 48000);
        api.SetParameterValue (host, ReedModule::instrument, (float) row / 5.0f);
        FaceSnapshot face (processor, 300, 400);
        // The pointer rests on the picture, as a player's would.
        face.RestMouseAt (150, 170);
        ASSERT_TRUE (face.Play ({}));
        written += face.Save ("reed-face-" + juce::String (row)).existsAsFile() ? 1 : 0;
    }
    // Four saxophone and six reed panels. A file that could not be saved lowers the count.
    EXPECT_EQ (written, 10);
}
