#include "tests/support/face/FaceSnapshot.h"
#include "ui/render/FontCache.h"
#include "ui/render/GlyphAtlas.h"
#include "ui/render/SecretTexture.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/views/Style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
    // Half coverage: the glyph's own edge, not the faint smoothing beside it.
    constexpr int inkLevel = 128;

    juce::Rectangle<int> InkBounds (const juce::Image& image, juce::Rectangle<int> area)
    {
        area = area.getIntersection (image.getBounds());
        int left = area.getRight(), top = area.getBottom(), right = -1, bottom = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() >= inkLevel)
                    left = std::min (left, x), top = std::min (top, y), right = std::max (right, x),
                    bottom = std::max (bottom, y);
        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
    }

    struct DrawnGlyph
    {
        GlyphAtlas::Placed placed;
        juce::Rectangle<int> cell;
        juce::Rectangle<int> ink;
    };

    // Text drawn as the sprite renderer draws it: each glyph's texture rasterised by the CPU rasteriser into a cell
    // of its own size, the cells placed in one picture where the layout puts them.
    class GlyphAtlasTest : public testing::Test
    {
    protected:
        // The font's height in pixels.
        int em = 40;
        static constexpr int margin = 10;

        juce::Image Rasterise (char c, int cellWidth)
        {
            SecretTexture texture;
            texture.SetColour (0xFFFFFFFFu);
            atlas.DrawGlyph (texture, c);
            CommandBuffer buffer;
            WriteBeginRegion (buffer, 0, 0, cellWidth, em);
            const auto* plane = texture.ReadPlane (0);
            AppendRecordBytes (buffer, plane->data, plane->size);
            std::vector<juce::Image> images;
            std::vector<juce::Rectangle<int>> regions;
            ReplayIntoRegionImages (buffer, images, regions, false, 1.0f, fonts);
            return images.empty() ? juce::Image() : images.front();
        }

        std::vector<DrawnGlyph> Draw (const GlyphAtlas::Lines& lines, float width, juce::Image& picture)
        {
            picture = juce::Image (juce::Image::ARGB, 2 * margin + static_cast<int> (std::ceil (width * em)),
                                   2 * margin + std::max (1, lines.count) * em, true, juce::SoftwareImageType());
            std::vector<DrawnGlyph> drawn;
            juce::Graphics g (picture);
            for (const auto& placed : lines.glyphs)
            {
                const auto& m = atlas.Of (placed.c);
                const juce::Rectangle<int> cell { margin + static_cast<int> (std::lround ((placed.x + m.cellLeft) * em)),
                                                  margin + placed.line * em,
                                                  static_cast<int> (std::lround (m.cellWidth * em)), em };
                const auto image = Rasterise (placed.c, cell.getWidth());
                EXPECT_TRUE (image.isValid()) << placed.c;
                if (! image.isValid())
                    continue;
                DrawnGlyph glyph { placed, cell, InkBounds (image, image.getBounds()).translated (cell.getX(), cell.getY()) };
                g.drawImageAt (image, cell.getX(), cell.getY());
                drawn.push_back (glyph);
            }
            return drawn;
        }

        // The glyph as JUCE draws it with the same font at the same height, with its origin at (em, baseline).
        juce::Rectangle<int> ReferenceInk (char c)
        {
            juce::Image image (juce::Image::ARGB, 3 * em, 2 * em, true, juce::SoftwareImageType());
            {
                juce::Graphics g (image);
                g.setColour (juce::Colours::white);
                juce::GlyphArrangement glyphs;
                glyphs.addLineOfText (atlas.Font().withHeight (static_cast<float> (em)), juce::String::charToString (c),
                                      static_cast<float> (em), atlas.Ascent() * em);
                glyphs.draw (g);
            }
            return InkBounds (image, image.getBounds());
        }

        static void Keep (const juce::Image& picture, const char* name)
        {
            const auto folder = FaceSnapshot::OutputFolder();
            folder.createDirectory();
            const auto file = folder.getChildFile (name);
            file.deleteFile();
            juce::FileOutputStream stream (file);
            juce::PNGImageFormat().writeImageToStream (picture, stream);
        }

        static void ExpectNoInkOverlaps (const std::vector<DrawnGlyph>& drawn)
        {
            for (size_t i = 0; i < drawn.size(); ++i)
                for (size_t j = i + 1; j < drawn.size(); ++j)
                    EXPECT_FALSE (drawn[i].ink.intersects (drawn[j].ink))
                        << drawn[i].placed.c << " and " << drawn[j].placed.c << " on line " << drawn[i].placed.line;
        }

        Style style;
        FontCache fonts { style };
        GlyphAtlas atlas { &style, 0 };
    };
}

// Each glyph's picture matches the font's own: the same ink width and rows relative to the baseline (within a
// pixel), descenders whole below the baseline, and no glyph's ink reaching into its neighbour's.
TEST_F (GlyphAtlasTest, GlyphsAreDrawnAtTheirOwnWidthWithWholeDescendersAndApart)
{
    const std::string text = "Wmg jpqy MWAV";
    const auto lines = atlas.Layout (text, 100.0f);
    ASSERT_EQ (lines.count, 1);
    ASSERT_EQ (lines.glyphs.size(), text.size() - 2);

    // The agreement's size and a large one.
    for (const int size : { 17, 40 })
    {
        em = size;
        SCOPED_TRACE (em);
        juce::Image picture;
        const auto drawn = Draw (lines, 12.0f, picture);
        Keep (picture, ("glyph-atlas-line-" + std::to_string (em) + ".png").c_str());
        ASSERT_EQ (drawn.size(), lines.glyphs.size());

        const int baseline = margin + static_cast<int> (std::lround (atlas.Ascent() * em));
        for (const auto& glyph : drawn)
        {
            const char c = glyph.placed.c;
            const auto reference = ReferenceInk (c);
            ASSERT_FALSE (reference.isEmpty()) << c;
            ASSERT_FALSE (glyph.ink.isEmpty()) << c;
            EXPECT_NEAR (glyph.ink.getWidth(), reference.getWidth(), 1) << c;
            EXPECT_NEAR (glyph.ink.getHeight(), reference.getHeight(), 1) << c;
            const int referenceBaseline = static_cast<int> (std::lround (atlas.Ascent() * em));
            EXPECT_NEAR (glyph.ink.getBottom() - baseline, reference.getBottom() - referenceBaseline, 1) << c;
            // Where the layout puts the origin, the ink starts as far from it as the font's own.
            const float origin = static_cast<float> (margin) + glyph.placed.x * em;
            EXPECT_NEAR (static_cast<float> (glyph.ink.getX()) - origin, static_cast<float> (reference.getX() - em), 1.0f) << c;
            if (std::string ("gjpqy").find (c) != std::string::npos)
            {
                EXPECT_GE (glyph.ink.getBottom() - baseline, em / 6) << c << " lost its descender";
            }
            // No box: nothing is drawn in the cell beyond the glyph's own ink and its smoothed edge.
            EXPECT_EQ (picture.getPixelAt (glyph.cell.getX(), glyph.cell.getY()).getAlpha(), 0) << c;
            EXPECT_EQ (picture.getPixelAt (glyph.cell.getRight() - 1, glyph.cell.getY()).getAlpha(), 0) << c;
        }
        ExpectNoInkOverlaps (drawn);
        // The wide letters take the room they need: "m" and "W" are more than twice as wide as "j".
        EXPECT_GT (drawn[1].ink.getWidth(), 2 * drawn[3].ink.getWidth());
        EXPECT_GT (drawn[0].ink.getWidth(), 2 * drawn[3].ink.getWidth());
    }
}

// A line longer than its box wraps at spaces into lines one font height apart, none wider than the box, with every
// word whole and in order.
TEST_F (GlyphAtlasTest, ALongLineWrapsAtSpacesWithinItsWidth)
{
    const std::string text = "Every glyph keeps its own advance, so a long line of the licence notice wraps at its "
                             "spaces and never runs under the button beneath it";
    const float width = 14.0f;
    const auto lines = atlas.Layout (text, width);
    EXPECT_GE (lines.count, 3);

    juce::Image picture;
    const auto drawn = Draw (lines, width, picture);
    Keep (picture, "glyph-atlas-wrapped.png");
    ExpectNoInkOverlaps (drawn);

    std::vector<std::string> rebuilt (static_cast<size_t> (lines.count));
    float previousRight = 0.0f;
    int previousLine = -1;
    for (const auto& glyph : drawn)
    {
        const auto& placed = glyph.placed;
        const auto& m = atlas.Of (placed.c);
        EXPECT_LE (placed.x + m.advance, width + 1.0e-4f) << placed.c;
        EXPECT_LE (glyph.ink.getRight(), margin + static_cast<int> (std::ceil (width * em)) + 1);
        EXPECT_GE (glyph.ink.getY(), margin + placed.line * em);
        EXPECT_LE (glyph.ink.getBottom(), margin + (placed.line + 1) * em);
        auto& line = rebuilt[static_cast<size_t> (placed.line)];
        if (placed.line == previousLine && placed.x > previousRight + 1.0e-4f)
            line += ' ';
        line += placed.c;
        previousRight = placed.x + m.advance;
        previousLine = placed.line;
    }
    std::string joined;
    for (const auto& line : rebuilt)
    {
        EXPECT_FALSE (line.empty());
        joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ (joined, text);

    // A word wider than the whole width is broken where it reaches it; a newline always starts a line.
    const auto broken = atlas.Layout ("MMMMMMMMMMMM\nx", 3.0f);
    EXPECT_GE (broken.count, 4);
    for (const auto& placed : broken.glyphs)
        EXPECT_LE (placed.x + atlas.Of (placed.c).advance, 3.0f + 1.0e-4f);
    EXPECT_EQ (broken.glyphs.back().x, 0.0f);
    EXPECT_EQ (broken.glyphs.back().line, broken.count - 1);
}
