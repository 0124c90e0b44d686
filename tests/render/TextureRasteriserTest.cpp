/*
 * Checks that recorded drawing commands turn into the right pixels. A test fills a CommandBuffer
 * through the Write functions, or lets a SecretTexture recipe record its planes, replays the bytes
 * in software and then reads single bytes or the bounds of what was drawn. Shape coordinates are
 * fractions of the current region, so the same records can be replayed at several sizes. Tests
 * about regions build the whole buffer themselves, while the others hand bare records to the
 * fixture, which adds the region and shares one style and one font cache. A few tests skip the
 * buffer and call the geometry, text-splitting and colour functions directly.
 */
#include "ui/render/FontCache.h"
#include "ui/render/SecretTexture.h"
#include "ui/render/TextureRasteriser.h"
#include "ui/views/Style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{
    constexpr float Pi = 3.14159265358979f;

    // The index picks a byte of the pixel as it lies in memory. In an ARGB image on a
    // little-endian machine 0 is blue, 1 green, 2 red and 3 alpha, with the colours already
    // multiplied by alpha. A single-channel image has only index 0. The coordinates must lie
    // inside a valid image.
    uint8_t ByteAt (const juce::Image& image, int x, int y, int index = 0)
    {
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        return data.getPixelPointer (x, y)[index];
    }

    // Bounds of the pixels whose byte differs from zero.
    juce::Rectangle<int> InkBounds (const juce::Image& image, int index)
    {
        // The bounds start inside out, so the first inked pixel sets all four sides. If right is
        // still -1 after the loops, nothing was inked, and the result is an empty rectangle; an
        // image without pixels ends the same way.
        int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (ByteAt (image, x, y, index) != 0)
                    left = std::min (left, x), top = std::min (top, y), right = std::max (right, x),
                    bottom = std::max (bottom, y);
        // The right and bottom sides are exclusive, hence the + 1: ink in columns 150 to 199 gives
        // x 150 and width 50.
        return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
    }

    float LineWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        // A count of -1 takes in all glyphs, and true counts white space too, so the space between
        // two words is part of the width.
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }

    class TextureRasteriserTest : public ::testing::Test
    {
    protected:
        // One region of w × h pixels holding the records of the buffer.
        juce::Image ReplayRegion (const CommandBuffer& records, int w, int h, bool singleChannel = false,
                                  float inverseScale = 1.0f)
        {
            CommandBuffer buffer;
            // The region record has to come first, because ReplayIntoRegionImages makes images
            // only for regions and skips what stands before the first one. The records are
            // appended to a fresh buffer, so the caller's buffer stays as it was and can be
            // replayed again at another size.
            WriteBeginRegion (buffer, 0, 0, w, h);
            AppendRecordBytes (buffer, records.data, records.size);
            std::vector<juce::Image> images;
            std::vector<juce::Rectangle<int>> regions;
            ReplayIntoRegionImages (buffer, images, regions, singleChannel, inverseScale, fonts);
            EXPECT_EQ (images.size(), 1u);
            // EXPECT_EQ reports a wrong count but does not leave the function, so the empty case
            // must be caught here before front() is called.
            return images.empty() ? juce::Image() : images.front();
        }

        juce::Image ReplayPlane (SecretTexture& texture, int plane, int w, int h)
        {
            // Plane 2 is the meter plane and is replayed into a single-channel image; the other
            // planes get four channels. Meter values are therefore read at index 0.
            return ReplayRegion (*texture.ReadPlane (plane), w, h, plane == 2);
        }

        Style style;
        // Built from style, so style has to stay declared above it: members are initialised in the
        // order of their declaration.
        FontCache fonts { style };
    };
}

TEST_F (TextureRasteriserTest, RegionRecordClearsExactlyItsRectangle)
{
    juce::Image image (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
    image.clear (image.getBounds(), juce::Colours::white);
    CommandBuffer buffer;
    // The region covers columns 10 to 39 and rows 20 to 59. The image was filled with opaque
    // white, so cleared pixels show as alpha 0, and the points checked lie on both sides of its
    // borders.
    WriteBeginRegion (buffer, 10, 20, 30, 40);
    ReplayIntoImage (buffer, image, 1.0f, fonts);

    EXPECT_EQ (ByteAt (image, 10, 20, 3), 0);
    EXPECT_EQ (ByteAt (image, 39, 59, 3), 0);
    EXPECT_EQ (ByteAt (image, 9, 20, 3), 255);
    EXPECT_EQ (ByteAt (image, 40, 30, 3), 255);
    EXPECT_EQ (ByteAt (image, 20, 60, 3), 255);
}

TEST_F (TextureRasteriserTest, EachRegionStartsFromTheStateBeforeTheFirstRegion)
{
    juce::Image image (juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
    CommandBuffer buffer;
    WriteColour (buffer, 0xffff0000u);
    WriteBeginRegion (buffer, 0, 0, 20, 20);
    WriteColour (buffer, 0xff0000ffu);
    WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // This region sets no colour of its own. It must fall back to the red set before the first
    // region, not carry on with the blue that the first region left behind.
    WriteBeginRegion (buffer, 20, 0, 20, 20);
    WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    ReplayIntoImage (buffer, image, 1.0f, fonts);

    EXPECT_EQ (image.getPixelAt (10, 10), juce::Colour (0xff0000ffu));
    EXPECT_EQ (image.getPixelAt (30, 10), juce::Colour (0xffff0000u));
}

TEST_F (TextureRasteriserTest, DrawingStaysInsideItsRegion)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true, juce::SoftwareImageType());
    CommandBuffer buffer;
    WriteBeginRegion (buffer, 20, 20, 20, 20);
    WriteColour (buffer, 0xffffffffu);
    // From -1 with a size of 3 the rectangle spans -1 to 2 region widths. For a 20-pixel region at
    // 20 that is pixel 0 to 60, the whole image, so without a clip the ink would reach every edge.
    WriteRectangle (buffer, -1.0f, -1.0f, 3.0f, 3.0f, 0.0f);
    WriteMeterRect (buffer, -1.0f, -1.0f, 1.9f, 1.9f, 1.0f);
    WriteReliefWave (buffer, -1.0f, -1.0f, 3.0f, 3.0f, 0.0f);
    ReplayIntoImage (buffer, image, 1.0f, fonts);

    EXPECT_EQ (InkBounds (image, 3), juce::Rectangle<int> (20, 20, 20, 20));
}

TEST_F (TextureRasteriserTest, FilledRectangleOnAMeterImageSetsTheWholeRegionToTwo)
{
    CommandBuffer records;
    // The rectangle spans only columns 5 to 7 of the 20. The two corners checked below are far
    // outside it, so a 2 there shows that a single-channel replay ignores the rectangle's position
    // and size.
    WriteRectangle (records, 0.25f, 0.25f, 0.1f, 0.1f, 0.0f);
    const auto image = ReplayRegion (records, 20, 10, true);
    EXPECT_EQ (ByteAt (image, 0, 0), 2);
    EXPECT_EQ (ByteAt (image, 19, 9), 2);
}

TEST_F (TextureRasteriserTest, EllipseWithWidthMinusOneIsACircleAgainstTheRightEdge)
{
    CommandBuffer records;
    WriteColour (records, 0xffffffffu);
    // The width of -1 asks for a circle whose diameter is the height, 0.5 × 100 = 50 pixels. An x
    // of 1.0 is the right edge, and the circle lies to its left, in columns 150 to 199. Pixel
    // (152, 2) is inside those bounds but about 32 pixels from the centre, beyond the radius of
    // 25.
    WriteEllipse (records, 1.0f, 0.0f, -1.0f, 0.5f, 0.0f);
    const auto image = ReplayRegion (records, 200, 100);
    EXPECT_EQ (InkBounds (image, 3), juce::Rectangle<int> (150, 0, 50, 50));
    EXPECT_EQ (ByteAt (image, 175, 25, 3), 255);
    EXPECT_EQ (ByteAt (image, 152, 2, 3), 0);
}

TEST_F (TextureRasteriserTest, GradientPutsItsFirstStopAtTheStart)
{
    CommandBuffer records;
    GradientSpec gradient;
    gradient.count = 2;
    gradient.x1 = 0.0f, gradient.y1 = 0.5f, gradient.x2 = 1.0f, gradient.y2 = 0.5f;
    // The first position is deliberately not 0. If it were obeyed, column 25 of 100 would still be
    // pure red. With the first stop placed at the start, a quarter of the way is already blended,
    // with blue near 64 and red near 191.
    gradient.colour1 = 0xffff0000u, gradient.position1 = 50;
    gradient.colour2 = 0xff0000ffu, gradient.position2 = 100;
    WriteGradient (records, gradient);
    WriteRectangle (records, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    const auto image = ReplayRegion (records, 100, 4);
    const auto quarter = image.getPixelAt (25, 2);
    EXPECT_GT (quarter.getBlue(), 40);
    EXPECT_GT (quarter.getRed(), quarter.getBlue());
}

TEST_F (TextureRasteriserTest, LabelAboveItsNumberTakesTwoLinesAndTwoWordsOneLine)
{
    const int width = 200, height = 100;
    const auto font = fonts.GetModuleFont (80);
    // The case needs texts that are too wide at 0.8 of the height but fit at half of it.
    for (const char* text : { "Gain 12.5", "Gain Knob" })
    {
        // 64 and 40 are 0.8 and 0.5 of the 80-pixel font. These are assertions because the width
        // depends on the font in use: if a text fitted at the larger size, it would never have to
        // choose between two lines and a smaller single line.
        ASSERT_GT (LineWidth (font.withHeight (64.0f), text), width) << text;
        ASSERT_LT (LineWidth (font.withHeight (40.0f), text), width) << text;
    }

    const auto inkOf = [&] (const char* text)
    {
        CommandBuffer records;
        WriteColour (records, 0xffffffffu);
        // Both texts are allowed two lines and both hold one space, so the number at the end is
        // what makes the first one break.
        WriteText (records, text, 2, 0, 0.0f, 0.0f, 1.0f, 1.0f);
        return InkBounds (ReplayRegion (records, width, height), 3);
    };

    // One line at half height stays within the middle band; two lines reach above and below it.
    const auto twoLines = inkOf ("Gain 12.5");
    // A 40-pixel line centred in 100 rows lies in rows 30 to 69, so only a break into two lines
    // can put ink both above row 25 and below row 75.
    EXPECT_LT (twoLines.getY(), 25);
    EXPECT_GT (twoLines.getBottom(), 75);
    const auto oneLine = inkOf ("Gain Knob");
    EXPECT_GE (oneLine.getY(), 25);
    EXPECT_LE (oneLine.getBottom(), 75);
}

// A paragraph too long for one line, even at half height, is wrapped into as many lines as it needs up to its
// count, sharing the box's height; its ink stays inside its box, so the paragraphs stacked above and below it keep
// clear of it, however small the panel is drawn.
TEST_F (TextureRasteriserTest, AParagraphWrapsInsideItsBoxAtEverySize)
{
    const char* const text = "All instruments will have these 4 dimensions of MIDI Polyphonic Expression (MPE), on the "
                             "left side. They can be wired with MODULATORS.";
    for (const auto& [width, height] : { std::pair { 64, 34 }, std::pair { 100, 50 }, std::pair { 200, 90 } })
    {
        CommandBuffer records;
        WriteColour (records, 0xffffffffu);
        // The middle third of a panel holding three paragraphs.
        WriteText (records, text, 6, 1, 0.0f, 1.0f / 3.0f, 1.0f, 1.0f / 3.0f);
        // The image is three boxes high, so ink that leaves the middle box is still recorded and
        // can be seen. For the 50-pixel box the paragraph must keep to rows 50 to 99.
        const auto ink = InkBounds (ReplayRegion (records, width, 3 * height), 3);
        ASSERT_FALSE (ink.isEmpty()) << width;
        EXPECT_GE (ink.getY(), height) << width << " x " << height;
        EXPECT_LE (ink.getBottom(), 2 * height) << width << " x " << height;
        // More than two lines: the text is wrapped, not cut to what two half-height lines hold.
        EXPECT_GT (ink.getHeight(), height / 2) << width << " x " << height;
    }

    // One word too wide even at half height keeps that height on one line and is shortened.
    CommandBuffer records;
    WriteColour (records, 0xffffffffu);
    WriteText (records, "BRIGHTNESS", 3, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    const auto ink = InkBounds (ReplayRegion (records, 40, 60), 3);
    ASSERT_FALSE (ink.isEmpty());
    // Capitals of the 24-pixel half-height font.
    EXPECT_GE (ink.getHeight(), 15);
    // 24 is half of 48, which is 0.8 of the 60-pixel height. Shrinking the word until it fits 40
    // pixels would give less than 15 rows of ink, and breaking it into lines would give more than
    // 18, so the narrow range rules out both.
    EXPECT_LE (ink.getHeight(), 18);
}

TEST_F (TextureRasteriserTest, TallNarrowTextIsDrawnRotated)
{
    CommandBuffer records;
    WriteColour (records, 0xffffffffu);
    WriteText (records, "VOLUME", 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    const auto ink = InkBounds (ReplayRegion (records, 10, 40), 3);
    ASSERT_FALSE (ink.isEmpty());
    // Six letters set level in a box 10 pixels wide would give ink wider than it is high. Ink more
    // than twice as high as wide can only come from turned text.
    EXPECT_GT (ink.getHeight(), 2 * ink.getWidth());
}

TEST_F (TextureRasteriserTest, TextInANamedFontIsDrawn)
{
    CommandBuffer records;
    WriteColour (records, 0xffffffffu);
    WriteFontText (records, "Logo", 1, "[Logo]", 0.0f, 0.0f, 1.0f, 1.0f);
    WriteFontText (records, "", 1, "DAZE", 0.0f, 0.0f, 1.0f, 1.0f);
    // Only the presence of ink is asked for, so the test does not depend on the shapes of the
    // glyphs that a font supplies.
    EXPECT_FALSE (InkBounds (ReplayRegion (records, 120, 40), 3).isEmpty());
}

TEST_F (TextureRasteriserTest, MeterSweepInModeFourLeavesFourGaps)
{
    CommandBuffer records;
    // The radii 0.3 and 0.45 of 200 pixels give a ring from 60 to 90, with its middle at 75.
    // Points on that middle line are checked twice, once on an axis, where a gap must be, and once
    // about ten pixels along the ring, where it must be drawn.
    WriteMeterSweep (records, 0.5f, 0.5f, 0.3f, 0.45f, 4);
    const auto image = ReplayRegion (records, 200, 200);
    // Ring radius about 75 pixels around (100, 100); gaps at the top, left and right (and at the bottom).
    EXPECT_EQ (ByteAt (image, 99, 25, 3), 0);
    EXPECT_EQ (ByteAt (image, 174, 99, 3), 0);
    EXPECT_EQ (ByteAt (image, 25, 100, 3), 0);
    EXPECT_NE (ByteAt (image, 110, 25, 3), 0);
    EXPECT_NE (ByteAt (image, 174, 110, 3), 0);
    EXPECT_NE (ByteAt (image, 25, 110, 3), 0);
    // Level at the top: v = 0.5.
    EXPECT_EQ (ByteAt (image, 110, 25, 0), ByteAt (image, 110, 25, 3));
    // The colours are multiplied by alpha, so a blue byte equal to alpha means blue at full
    // strength: the level shows in the alpha and not as a darker colour.
    EXPECT_NEAR (ByteAt (image, 110, 25, 3), 120, 2);
}

TEST_F (TextureRasteriserTest, FineRingsAreDrawnOnlyOnDenseDisplays)
{
    const auto inkAt = [&] (float style, float inverseScale)
    {
        CommandBuffer records;
        // The two varied values are the style and the inverse scale, where 0.5 means two pixels to
        // a unit. Style 0 leaves the image empty at scale 1 and draws at 0.5, while style 0.5
        // draws at both.
        WriteReliefRings (records, 0.0f, 0.0f, 1.0f, 1.0f, style, 1.0f);
        return ! InkBounds (ReplayRegion (records, 40, 40, false, inverseScale), 3).isEmpty();
    };
    EXPECT_FALSE (inkAt (0.0f, 1.0f));
    EXPECT_TRUE (inkAt (0.0f, 0.5f));
    EXPECT_TRUE (inkAt (0.5f, 1.0f));
    EXPECT_TRUE (inkAt (0.5f, 0.5f));
}

TEST_F (TextureRasteriserTest, PillOfOneStepIsOneRectangleAtTheLowLevel)
{
    CommandBuffer records;
    // The levels run from 0.5 to 1.0. With a single step only the low one is used, and 0.5 × 255 =
    // 127.5 rounds up to 128; the high level would give 255.
    WriteReliefPill (records, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.5f, 1.0f);
    const auto image = ReplayRegion (records, 100, 10);
    EXPECT_EQ (ByteAt (image, 50, 5, 0), 128);
    EXPECT_EQ (ByteAt (image, 50, 5, 3), 255);
}

TEST_F (TextureRasteriserTest, PointerPointsDownAtZeroAndUpAtPi)
{
    for (const auto& [angle, down] : { std::pair { 0.0f, true }, { Pi, false } })
    {
        juce::Path pointer;
        // The length is 10 and the centre (50, 50). Image rows count downwards, so at angle 0 the
        // tip is at 50 + 10 = 60 and the tail about 8 behind the centre, at 42. Half a turn
        // mirrors this to 40 and 58.
        AddPointerShape (pointer, angle, 10.0f, 50.0f, 50.0f);
        const auto bounds = pointer.getBounds();
        EXPECT_NEAR (down ? bounds.getBottom() : bounds.getY(), down ? 60.0f : 40.0f, 0.01f);
        EXPECT_NEAR (down ? bounds.getY() : bounds.getBottom(), down ? 42.0f : 58.0f, 0.5f);
    }
}

TEST_F (TextureRasteriserTest, SplitNearMiddlePrefersANewlineThenTheMiddleSpace)
{
    juce::String first = "untouched", second = "untouched";
    // The newline at index 2 wins although the space at index 5 is nearer the middle of the 13
    // characters. The character split at belongs to neither half.
    EXPECT_TRUE (SplitNearMiddle ("ab\ncd efgh ij", first, second));
    EXPECT_EQ (first, "ab");
    EXPECT_EQ (second, "cd efgh ij");

    // The text has 18 characters, so its middle is 9. The spaces are at 3, 7 and 13, and 7 is the
    // nearest.
    EXPECT_TRUE (SplitNearMiddle ("one two three four", first, second));
    EXPECT_EQ (first, "one two");
    EXPECT_EQ (second, "three four");

    first = second = "untouched";
    EXPECT_FALSE (SplitNearMiddle ("single", first, second));
    // A space at index 0 does not count, since splitting there would leave the first half empty.
    // When the split is refused, the first output keeps what it held.
    EXPECT_FALSE (SplitNearMiddle (" leading", first, second));
    EXPECT_EQ (first, "untouched");
}

TEST_F (TextureRasteriserTest, ColourFromHsvGivesRedForHueZeroAndGreyWithoutSaturation)
{
    // The result has red in its lowest byte and blue in the third. That is the reverse of a
    // juce::Colour value, in which 0xff0000ff is blue.
    EXPECT_EQ (ColourFromHsv (0.0f, 1.0f, 1.0f), 0xff0000ffu);
    // At saturation 0 the hue has no influence, and each channel is the value itself: 0.5 × 255
    // rounds to 128, which is 0x80.
    EXPECT_EQ (ColourFromHsv (0.37f, 0.0f, 0.5f), 0xff808080u);
    EXPECT_EQ (ColourFromHsv (1.0f / 3.0f, 1.0f, 1.0f), 0xff00ff00u);
    EXPECT_EQ (ColourFromHsv (2.0f / 3.0f, 1.0f, 1.0f), 0xffff0000u);
}

TEST_F (TextureRasteriserTest, PixelRectTakesBackAOnePixelSpill)
{
    // The left edge is 1.5, rounded to 2, and the width is 9. That would end at 11, one pixel past
    // the region's 10, so the width is cut to 8.
    EXPECT_EQ (PixelRectInRegion (0, 0, 10, 10, 0.15f, 0.0f, 0.9f, 1.0f), juce::Rectangle<int> (2, 0, 8, 10));
    // The region's origin is added after scaling: 100 + 0.5 × 20 = 110 and 50 + 10 = 60. Nothing
    // spills here, so the width stays 10.
    EXPECT_EQ (PixelRectInRegion (100, 50, 20, 20, 0.5f, 0.5f, 0.5f, 0.5f), juce::Rectangle<int> (110, 60, 10, 10));
}

TEST_F (TextureRasteriserTest, ColourPickerShowsTheMarkedColourAndAFrame)
{
    CommandBuffer records;
    WriteColourPicker (records, 0.0f, 0.5f, 0.75f);
    const auto image = ReplayRegion (records, 100, 100);
    EXPECT_EQ (ByteAt (image, 1, 1, 0), 0x37);
    EXPECT_EQ (ByteAt (image, 1, 1, 3), 255);
    // The disc's centre: saturation 0.5 − 0.25, value 0.5 of hue 0 (red 128, green and blue 96), stored blue, red,
    // green.
    EXPECT_EQ (ByteAt (image, 50, 50, 0), 96);
    // Red is 0.5 × 255, rounded to 128. At saturation 0.25 the other two channels are 0.75 of
    // that, about 96.
    EXPECT_EQ (ByteAt (image, 50, 50, 1), 128);
    EXPECT_EQ (ByteAt (image, 50, 50, 2), 96);
}

TEST_F (TextureRasteriserTest, MalformedRecordsEndTheReplayWithoutReadingPastTheBuffer)
{
    const auto replay = [&] (CommandBuffer& records, int cut)
    {
        // This shortens the caller's own buffer, as records is a reference. Only the remaining
        // bytes are appended below, so a cut of 1 leaves the last record one byte short at the
        // very end of the replay buffer.
        records.size -= cut;
        CommandBuffer buffer;
        WriteBeginRegion (buffer, 0, 0, 16, 16);
        AppendRecordBytes (buffer, records.data, records.size);
        juce::Image image (juce::Image::ARGB, 16, 16, true, juce::SoftwareImageType());
        ReplayIntoImage (buffer, image, 1.0f, fonts);
        return image;
    };

    // Each malformed record ends the replay: a rectangle after it is never drawn.
    const auto thenRectangle = [] (CommandBuffer& records)
    {
        WriteColour (records, 0xffffffffu);
        WriteRectangle (records, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    };

    CommandBuffer text;
    WriteText (text, "cut", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_TRUE (InkBounds (replay (text, 1), 3).isEmpty());

    CommandBuffer dots;
    const float values[] { 0.0f, 1.0f };
    WriteDots (dots, values, 2, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // The writers produce whole records, so one byte is overwritten afterwards to spoil this one.
    // The rectangle appended behind it would fill the image if the replay went on, which makes an
    // empty image the proof that it stopped.
    dots.data[24] = 0x80;
    thenRectangle (dots);
    EXPECT_TRUE (InkBounds (replay (dots, 0), 3).isEmpty());

    const uint32_t pixel = 0xffffffffu;
    CommandBuffer image;
    WriteImage (image, &pixel, 4, 1, 1);
    image.data[1] = 0x10;
    thenRectangle (image);
    EXPECT_TRUE (InkBounds (replay (image, 0), 3).isEmpty());

    // Grey cells point at memory of the drawing process: the address is never followed.
    CommandBuffer cells;
    const uint8_t greyCells[] { 42, 4, 0, 0, 0, 4, 0, 0, 0, 0xef, 0xbe, 0xad, 0xde, 0xef, 0xbe, 0xad, 0xde };
    AppendRecordBytes (cells, greyCells, sizeof (greyCells));
    WriteColour (cells, 0xffffffffu);
    WriteRectangle (cells, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // Unlike the spoiled records above, this one has a valid length. It is stepped over and the
    // replay continues, so the rectangle behind it must appear.
    EXPECT_EQ (ByteAt (replay (cells, 0), 8, 8, 3), 255);

    // A restore without a rotation cannot undo the region's clip.
    CommandBuffer restore;
    const uint8_t restoreState[] { 80, 80 };
    AppendRecordBytes (restore, restoreState, sizeof (restoreState));
    WriteColour (restore, 0xffffffffu);
    // For the 8-pixel region at 4 this rectangle spans pixels -4 to 20 and so covers the whole
    // 16-pixel image. Ink limited to the region shows that the clip still holds.
    WriteRectangle (restore, -1.0f, -1.0f, 3.0f, 3.0f, 0.0f);
    CommandBuffer buffer;
    WriteBeginRegion (buffer, 4, 4, 8, 8);
    AppendRecordBytes (buffer, restore.data, restore.size);
    juce::Image clipped (juce::Image::ARGB, 16, 16, true, juce::SoftwareImageType());
    ReplayIntoImage (buffer, clipped, 1.0f, fonts);
    EXPECT_EQ (InkBounds (clipped, 3), juce::Rectangle<int> (4, 4, 8, 8));
}

TEST_F (TextureRasteriserTest, NonFiniteAndHugeOperandsArePaintedSafely)
{
    CommandBuffer records;
    const float nan = std::nanf ("");
    // Finite, but close to the largest float of about 3.4e38, so adding two of them already gives
    // infinity. Arithmetic on finite operands is thereby tested as well as NaN passed in directly.
    const float huge = 3.0e38f;
    WriteColour (records, 0xffffffffu);
    WriteEllipse (records, nan, huge, -huge, nan, 0.0f);
    WritePieSegment (records, 0.0f, 0.0f, 1.0f, 1.0f, -huge, huge, 0.5f);
    WriteReliefBevel (records, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, huge, huge, 0.0f, 1.0f);
    WriteReliefPill (records, 0.0f, 0.0f, huge, huge, huge, 0.0f, 1.0f);
    WritePolyline (records, { { nan, huge }, { -huge, 0.5f } }, 0xffffffffu, huge);
    WriteText (records, "text", 1, 9, 0.0f, 0.0f, huge, nan);
    WriteMeterRect (records, -huge, -huge, huge, huge, nan);
    const uint8_t knob[] { 22, 0, 0, 0, 0, 0, 0, 0, 0x3f, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f };
    AppendRecordBytes (records, knob, sizeof (knob));
    const auto image = ReplayRegion (records, 32, 32);
    // The point is that the replay comes back at all. Which pixels such operands leave is not laid
    // down, so none are compared.
    EXPECT_TRUE (image.isValid());
}

TEST_F (TextureRasteriserTest, RegionImagesSkipRecordsBeforeTheFirstRegionAndKeepEmptyRegions)
{
    CommandBuffer buffer;
    WriteColour (buffer, 0xffffffffu);
    WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // A region without area still gets its entry, with an invalid image, so that images and
    // regions keep the same indices. The records before it get no image.
    WriteBeginRegion (buffer, 5, 6, 0, 0);
    WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    WriteBeginRegion (buffer, 7, 8, 3, 2);
    WriteColour (buffer, 0xffffffffu);
    WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    std::vector<juce::Image> images;
    std::vector<juce::Rectangle<int>> regions;
    ReplayIntoRegionImages (buffer, images, regions, false, 1.0f, fonts);
    ASSERT_EQ (images.size(), 2u);
    EXPECT_FALSE (images[0].isValid());
    EXPECT_EQ (regions[1], juce::Rectangle<int> (7, 8, 3, 2));
    // Each image starts at its region's corner, so (2, 1) is the last pixel of the 3 × 2 region.
    // Its place in the target is kept only in the regions list.
    EXPECT_EQ (ByteAt (images[1], 2, 1, 3), 255);
}

// Widget recipes, rasterised: pixels at points whose value follows from the recipe's constants.

TEST_F (TextureRasteriserTest, PlainTileIsGreyWithAHalfMeter)
{
    SecretTexture tile;
    tile.DrawPlainTile();
    // 102 is 0.4 × 255. The meter plane holds one half, which rounds to 128.
    EXPECT_EQ (ByteAt (ReplayPlane (tile, 0, 3, 3), 1, 1, 2), 102);
    EXPECT_EQ (ByteAt (ReplayPlane (tile, 2, 3, 3), 1, 1), 128);
}

TEST_F (TextureRasteriserTest, TileIsARoundedRectangleInTheBackgroundGrey)
{
    SecretTexture tile;
    tile.DrawTile (&style, false);
    const auto main = ReplayPlane (tile, 0, 100, 50);
    EXPECT_EQ (ByteAt (main, 50, 25, 2), 51);
    EXPECT_EQ (ByteAt (main, 50, 25, 3), 255);
    EXPECT_EQ (ByteAt (main, 0, 0, 3), 0);
    // The meter fills the whole rectangle, even the corner that the rounding leaves transparent in
    // plane 0.
    EXPECT_EQ (ByteAt (ReplayPlane (tile, 2, 100, 50), 0, 0), 128);

    // A copy, so that the fixture's style, from which the font cache was built, keeps its look.
    Style flat = style;
    flat.flatLook = 1;
    SecretTexture lit;
    lit.DrawTile (&flat, true);
    EXPECT_EQ (ByteAt (ReplayPlane (lit, 0, 100, 50), 50, 25, 2), 45);
}

TEST_F (TextureRasteriserTest, ButtonReliefRisesTowardsItsCentre)
{
    SecretTexture button;
    button.DrawButton ("Go", true, &style, 1, 1);
    const auto relief = ReplayPlane (button, 1, 100, 40);
    // Four steps of (0.2 / 3 · i)²: 0 at the edge, 0.04 (grey 10) in the middle.
    EXPECT_EQ (ByteAt (relief, 0, 20, 0), 0);
    // The last step is i = 3: 0.2² = 0.04, and 0.04 × 255 = 10.2 gives 10.
    EXPECT_EQ (ByteAt (relief, 50, 20, 0), 10);
    const auto main = ReplayPlane (button, 0, 100, 40);
    EXPECT_EQ (ByteAt (main, 2, 20, 2), 51);
    EXPECT_FALSE (InkBounds (main, 2).isEmpty());
}

TEST_F (TextureRasteriserTest, ParameterKnobSweepsItsMeterAroundTheGapAtTheBottom)
{
    SecretTexture knob;
    knob.DrawParameterKnob (false, &style, nullptr, nullptr, 0, 0.5f);
    const auto meter = ReplayPlane (knob, 2, 100, 100);
    // Ring between radii 40 and 49 around (50, 50); meter value 1 − (1.26 t − 0.135), t = 0.5 at the top.
    EXPECT_NEAR (ByteAt (meter, 50, 5), 129, 1);
    // The left side is a quarter of the way round, t = 0.25: 1.26 × 0.25 - 0.135 = 0.18, and 0.82
    // × 255 is about 209. At the top 0.505 × 255 gives 129. The value thus falls as the sweep runs
    // from the bottom over the left side.
    EXPECT_NEAR (ByteAt (meter, 5, 50), 209, 1);
    EXPECT_EQ (ByteAt (meter, 50, 95), 0);
    EXPECT_EQ (ByteAt (meter, 50, 50), 0);

    const auto main = ReplayPlane (knob, 0, 100, 100);
    EXPECT_EQ (ByteAt (main, 2, 2, 2), 51);
    EXPECT_EQ (ByteAt (main, 16, 50, 2), 0);
    EXPECT_EQ (ByteAt (main, 50, 50, 2), 51);
    // The pointer at value 0.5 points straight up, in the text grey.
    EXPECT_EQ (ByteAt (main, 50, 14, 2), 217);
}

TEST_F (TextureRasteriserTest, ToggleLightsItsBarWhenOn)
{
    SecretTexture on, off;
    on.DrawToggle (true, &style);
    off.DrawToggle (false, &style);
    // The centre lies on the bar, so its red byte tells the two states apart: 255 when on, and 13,
    // about 0.05 of full, when off.
    EXPECT_EQ (ByteAt (ReplayPlane (on, 0, 100, 100), 50, 50, 2), 255);
    EXPECT_EQ (ByteAt (ReplayPlane (off, 0, 100, 100), 50, 50, 2), 13);
}
