/*
 * Pins down the byte format of the drawing records in a CommandBuffer. The write functions append
 * a kind byte and its operands and update the buffer's flags; MeasureRecord, FindTextRecord and
 * ReplaceRecords walk those bytes again, so writer and reader must agree on each record's size.
 * The tests compare whole records with literal bytes, then cover clamping, growth of the array,
 * clearing, and data that is cut short or malformed.
 */
#include "ui/render/CommandBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
    using Bytes = std::vector<uint8_t>;

    // Only the bytes written so far, not the spare capacity behind them.
    Bytes Contents (const CommandBuffer& buffer)
    {
        return Bytes (buffer.data, buffer.data + buffer.size);
    }

    // Little-endian IEEE-754 single precision of the few values the cases use.
    const Bytes F0 { 0x00, 0x00, 0x00, 0x00 };
    // 0.125 is 0x3e000000, stored with its low byte first. The values used are sums of few powers
    // of two, so they are exact and the bytes can be compared without a tolerance.
    const Bytes F0_125 { 0x00, 0x00, 0x00, 0x3e };
    const Bytes F0_25 { 0x00, 0x00, 0x80, 0x3e };
    const Bytes F0_5 { 0x00, 0x00, 0x00, 0x3f };
    const Bytes F0_75 { 0x00, 0x00, 0x40, 0x3f };
    const Bytes F1 { 0x00, 0x00, 0x80, 0x3f };
    const Bytes F2 { 0x00, 0x00, 0x00, 0x40 };
    const Bytes FMinus1 { 0x00, 0x00, 0x80, 0xbf };

    // Lets an expected record be put together from its kind byte, floats and raw bytes.
    Bytes Join (std::initializer_list<Bytes> parts)
    {
        Bytes joined;
        for (const auto& part : parts)
            joined.insert (joined.end(), part.begin(), part.end());
        return joined;
    }

    // One write call with the bytes and the flags it must leave on a new buffer, which starts with
    // changed 0, uniformAxes 3 and hasText 0.
    struct RecordCase
    {
        const char* name;
        std::function<void (CommandBuffer&)> write;
        Bytes expected;
        uint8_t changed;
        int32_t uniformAxes;
        uint8_t hasText;
    };
}

TEST (CommandBufferTest, EachRecordKindHasItsGoldenBytes)
{
    const float dots[] { 1.0f, -1.0f };
    // The image case is 1 wide and 2 high with a row stride of 12 bytes, or three pixels. It takes
    // the first and the last of these, and the two between must not appear.
    const uint32_t pixels[] { 0xff102030u, 0x80405060u, 0u, 0xffffffffu };

    // Byte order differs by field: region operands and polyline counts have the high byte first,
    // while floats, colours, dot counts and image sizes have the low byte first. Some calls do
    // more than copy their operands. A polyline writes a colour record before its own, a triangle
    // becomes a polyline of four points that returns to the first, the even bevel repeats one
    // operand within the plain bevel's record, and font text loses its tab where a path keeps it.
    const std::vector<RecordCase> cases {
        { "BeginRegion", [] (CommandBuffer& b) { WriteBeginRegion (b, 1, 258, 4096, 65535); },
          { 1, 0x00, 0x01, 0x01, 0x02, 0x10, 0x00, 0xff, 0xff }, 0, 3, 0 },
        { "Colour", [] (CommandBuffer& b) { WriteColour (b, 0xff112233u); },
          { 5, 0x33, 0x22, 0x11, 0xff }, 0, 3, 0 },
        { "Gradient", [] (CommandBuffer& b)
          {
              GradientSpec g;
              g.count = 2;
              g.x1 = 0.5f, g.y1 = 0.0f, g.x2 = 0.5f, g.y2 = 1.0f;
              g.radial = 1;
              g.colour1 = 0xffff0000u, g.colour2 = 0xff0000ffu, g.colour3 = 0xff00ff00u;
              // The third stop is filled in but must not be written, since the count is 2. A stop
              // is stored as its position byte followed by its colour.
              g.position1 = 0, g.position2 = 100, g.position3 = 50;
              WriteGradient (b, g);
          },
          Join ({ { 6, 2 }, F0_5, F0, F0_5, F1, { 1 }, { 0, 0x00, 0x00, 0xff, 0xff }, { 100, 0xff, 0x00, 0x00, 0xff } }),
          0, 3, 0 },
        { "Rectangle", [] (CommandBuffer& b) { WriteRectangle (b, 0.25f, 0.5f, 0.75f, 1.0f, 0.125f); },
          Join ({ { 11 }, F0_25, F0_5, F0_75, F1, F0_125 }), 1, 0, 0 },
        { "Line", [] (CommandBuffer& b) { WriteLine (b, 0.0f, 1.0f, 2.0f, -1.0f, 0.25f); },
          Join ({ { 13 }, F0, F1, F2, FMinus1, F0_25 }), 1, 0, 0 },
        { "Ellipse", [] (CommandBuffer& b) { WriteEllipse (b, -1.0f, 0.0f, 0.5f, 0.5f, 0.0f); },
          Join ({ { 14 }, FMinus1, F0, F0_5, F0_5, F0 }), 1, 0, 0 },
        { "Text", [] (CommandBuffer& b) { WriteText (b, "Hi", 2, 1, 0.0f, 0.25f, 1.0f, 0.5f); },
          Join ({ { 15 }, F0, F0_25, F1, F0_5, { 2, 1, 'H', 'i', 0 } }), 1, 0, 1 },
        { "RoundedRect", [] (CommandBuffer& b) { WriteRoundedRect (b, 0.0f, 0.0f, 1.0f, 1.0f, 0.125f, 0.0f); },
          Join ({ { 16 }, F0, F0, F1, F1, F0_125, F0 }), 1, 0, 0 },
        { "Path", [] (CommandBuffer& b) { WritePath (b, 0.0f, 0.0f, 1.0f, 1.0f, "M0 0\tL1 1"); },
          Join ({ { 17 }, F0, F0, F1, F1, { 'M', '0', ' ', '0', '\t', 'L', '1', ' ', '1', 0 } }), 1, 0, 0 },
        { "Dots", [&] (CommandBuffer& b) { WriteDots (b, dots, 2, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f); },
          Join ({ { 18 }, F0, F0, F1, F1, F0_5, { 2, 0, 0, 0 }, F1, FMinus1 }), 1, 0, 0 },
        { "PieSegment", [] (CommandBuffer& b) { WritePieSegment (b, 0.0f, 0.0f, 1.0f, 1.0f, 2.0f, -1.0f, 0.75f); },
          Join ({ { 19 }, F0, F0, F1, F1, F2, FMinus1, F0_75 }), 1, 0, 0 },
        { "TextLeft", [] (CommandBuffer& b) { WriteTextLeft (b, "ab", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f); },
          Join ({ { 20 }, F0, F0, F1, F1, { 1, 0, 'a', 'b', 0 } }), 1, 0, 1 },
        { "FontText", [] (CommandBuffer& b) { WriteFontText (b, "x\ty", 3, "DAZE", 0.0f, 0.0f, 1.0f, 1.0f); },
          Join ({ { 29 }, F0, F0, F1, F1, { 3, 'D', 'A', 'Z', 'E', 0, 'x', 'y', 0 } }), 1, 0, 1 },
        { "Polyline", [] (CommandBuffer& b) { WritePolyline (b, { { 0.0f, 1.0f }, { 0.5f, 0.25f } }, 0xff000080u, 2.0f); },
          Join ({ { 5, 0x80, 0x00, 0x00, 0xff }, { 30, 0x00, 0x02 }, F2, F0, F1, F0_5, F0_25 }), 1, 0, 0 },
        { "Triangle", [] (CommandBuffer& b) { WriteTriangle (b, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f, 0xff000000u); },
          Join ({ { 5, 0, 0, 0, 0xff }, { 30, 0x00, 0x04 }, F0, F0, F0, F1, F0, F0_5, F1, F0, F0 }), 1, 0, 0 },
        { "Image", [&] (CommandBuffer& b) { WriteImage (b, pixels, 12, 1, 2); },
          Join ({ { 43, 1, 0, 0, 0, 2, 0, 0, 0 }, { 0x30, 0x20, 0x10, 0xff }, { 0xff, 0xff, 0xff, 0xff } }), 1, 0, 0 },
        { "ColourPicker", [] (CommandBuffer& b) { WriteColourPicker (b, 0.5f, 1.0f, 0.25f); },
          Join ({ { 76 }, F0_5, F1, F0_25 }), 1, 0, 0 },
        { "KeyboardShading", [] (CommandBuffer& b) { WriteKeyboardShading (b, 258, -1, 0.25f, 0.75f); },
          Join ({ { 77, 0x02, 0x01, 0, 0, 0xff, 0xff, 0xff, 0xff }, F0_25, F0_75 }), 1, 0, 0 },
        { "ReliefBevel", [] (CommandBuffer& b) { WriteReliefBevel (b, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.125f, 0.0f, 1.0f); },
          Join ({ { 116 }, F0, F0, F1, F1, F0_5, F0_25, F0_125, F0, F1 }), 1, 0, 0 },
        { "ReliefBevelEven", [] (CommandBuffer& b) { WriteReliefBevelEven (b, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.0f, 1.0f); },
          Join ({ { 116 }, F0, F0, F1, F1, F0_5, F0_25, F0_25, F0, F1 }), 1, 0, 0 },
        { "ReliefRings", [] (CommandBuffer& b) { WriteReliefRings (b, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.75f); },
          Join ({ { 117 }, F0_25, F0_25, F0_5, F0_5, F0_5, F0_75 }), 1, 0, 0 },
        { "ReliefPill", [] (CommandBuffer& b) { WriteReliefPill (b, 0.0f, 0.0f, 1.0f, 1.0f, 0.25f, 0.0f, 1.0f); },
          Join ({ { 118 }, F0, F0, F1, F1, F0_25, F0, F1 }), 1, 0, 0 },
        { "MeterSweep", [] (CommandBuffer& b) { WriteMeterSweep (b, 0.5f, 0.5f, 0.25f, 0.5f, 4); },
          Join ({ { 122 }, F0_5, F0_5, F0_25, F0_5, { 4 } }), 1, 0, 0 },
        { "MeterRect", [] (CommandBuffer& b) { WriteMeterRect (b, 0.5f, 0.25f, 1.0f, 0.5f, 1.0f); },
          Join ({ { 123 }, F0_5, F0_25, F0_5, F0_5, F1 }), 1, 3, 0 },
        { "MeterEllipse", [] (CommandBuffer& b) { WriteMeterEllipse (b, 0.0f, 0.5f, 1.0f, 1.0f, 0.5f); },
          Join ({ { 124 }, F0, F0_5, F1, F0_5, F0_5 }), 1, 0, 0 },
        { "ReliefWave", [] (CommandBuffer& b) { WriteReliefWave (b, 0.0f, 0.0f, 1.0f, 1.0f, 0.125f); },
          Join ({ { 125 }, F0, F0, F1, F1, F0_125 }), 1, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new buffer per case, so the flags can only come from this one call.
        CommandBuffer buffer;
        c.write (buffer);
        EXPECT_EQ (Contents (buffer), c.expected);
        EXPECT_EQ (buffer.changed, c.changed);
        EXPECT_EQ (buffer.uniformAxes, c.uniformAxes);
        EXPECT_EQ (buffer.hasText, c.hasText);
    }
}

TEST (CommandBufferTest, RegionOperandsAreClampedAndStoredHighByteFirst)
{
    CommandBuffer buffer;
    // -5 becomes 0 and 70000 becomes 65535, the limits of 16 bits; 300 is 0x012c.
    WriteBeginRegion (buffer, -5, 70000, 0, 300);
    EXPECT_EQ (Contents (buffer), (Bytes { 1, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x01, 0x2c }));
}

TEST (CommandBufferTest, TextDropsTabsAndLineBreaks)
{
    CommandBuffer buffer;
    WriteText (buffer, "a\tb\r\nc", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    // One kind byte, four floats and two option bytes make 19; the three letters left and the
    // closing NUL bring it to 23.
    ASSERT_EQ (buffer.size, 23);
    EXPECT_EQ (Bytes (buffer.data + 19, buffer.data + 23), (Bytes { 'a', 'b', 'c', 0 }));
}

TEST (CommandBufferTest, NothingIsWrittenForNullTextOrTooFewDots)
{
    CommandBuffer buffer;
    const float one[] { 0.5f };
    WriteText (buffer, nullptr, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    WriteFontText (buffer, nullptr, 1, "DAZE", 0.0f, 0.0f, 1.0f, 1.0f);
    WriteDots (buffer, one, 1, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // A refused call must leave no partial record and no changed flag, so the buffer still looks
    // new.
    EXPECT_EQ (buffer.size, 0);
    EXPECT_EQ (buffer.changed, 0);
    EXPECT_EQ (buffer.hasText, 0);
    EXPECT_EQ (buffer.uniformAxes, 3);
}

TEST (CommandBufferTest, GradientsAreSizedByTheirStopsAndPaintNothing)
{
    // A gradient takes 19 bytes plus 5 for each stop. The count is limited to 1 to 3: 0 is written
    // as 1 stop in 24 bytes, and 9 as 3 stops in 34.
    for (const auto& [count, size] : { std::pair { 1, 24 }, { 2, 29 }, { 3, 34 }, { 0, 24 }, { 9, 34 } })
    {
        SCOPED_TRACE (count);
        CommandBuffer buffer;
        GradientSpec gradient;
        gradient.count = static_cast<uint8_t> (count);
        WriteGradient (buffer, gradient);
        EXPECT_EQ (buffer.size, size);
        // The stored count has to be the limited one, because a reader derives the record's length
        // from it.
        EXPECT_EQ (buffer.data[1], (size - 19) / 5);
        // A gradient only sets the paint for later shapes, so it does not mark the buffer as
        // changed.
        EXPECT_EQ (buffer.changed, 0);
    }
}

TEST (CommandBufferTest, UniformityFollowsTheRecordKind)
{
    CommandBuffer filled;
    WriteRectangle (filled, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    WriteMeterRect (filled, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    // A rectangle with line width 0 and a meter rectangle both keep the initial 3.
    EXPECT_EQ (filled.uniformAxes, 3);

    CommandBuffer outlined;
    WriteRectangle (outlined, 0.0f, 0.0f, 1.0f, 1.0f, 0.01f);
    // Even a thin outline clears both axes.
    EXPECT_EQ (outlined.uniformAxes, 0);
}

TEST (CommandBufferTest, MeterShapesAreCutAtTheRightAndBottomEdges)
{
    const auto storedWidth = [] (float x, float w)
    {
        CommandBuffer buffer;
        WriteMeterRect (buffer, x, 0.0f, w, 1.0f, 1.0f);
        float stored = 0.0f;
        // The width follows the kind byte, x and y, at offset 9. That is not aligned for a float,
        // hence memcpy.
        std::memcpy (&stored, buffer.data + 9, sizeof (stored));
        return stored;
    };
    // 0.8 + 0.5 passes the edge at 1, so the width is cut to 1 - 0.8.
    EXPECT_NEAR (storedWidth (0.8f, 0.5f), 0.2f, 1.0e-6f);
    // A shape that starts beyond the edge gets a negative width, 1 - 1.2; it is not raised to
    // zero.
    EXPECT_NEAR (storedWidth (1.2f, 0.5f), -0.2f, 1.0e-6f);
    EXPECT_FLOAT_EQ (storedWidth (0.2f, 0.5f), 0.5f);

    CommandBuffer ellipse;
    WriteMeterEllipse (ellipse, 0.0f, 0.75f, 1.0f, 0.5f, 1.0f);
    float storedHeight = 0.0f;
    std::memcpy (&storedHeight, ellipse.data + 13, sizeof (storedHeight));
    // The height is the fourth float, at offset 13: 0.75 + 0.5 passes the bottom edge, which
    // leaves 0.25.
    EXPECT_FLOAT_EQ (storedHeight, 0.25f);
}

TEST (CommandBufferTest, PolylineCountIsBigEndian)
{
    CommandBuffer buffer;
    WritePolyline (buffer, { { 0.0f, 0.0f }, { 0.5f, 0.5f }, { 1.0f, 1.0f } }, 0xffffffffu, 1.0f);
    // The colour record takes 5 bytes; the polyline has its kind, a two-byte count, the line width
    // and three points of 8 bytes, 31 in all.
    ASSERT_EQ (buffer.size, 5 + 31);
    EXPECT_EQ (buffer.data[5], 30);
    EXPECT_EQ (buffer.data[6], 0x00);
    EXPECT_EQ (buffer.data[7], 0x03);
}

TEST (CommandBufferTest, ArrayDoublesOnlyWhenAFieldWouldReachTheCapacity)
{
    CommandBuffer buffer;
    uint8_t* const original = buffer.data;
    for (int i = 0; i < 3; ++i)
        WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // Three rectangles of 21 bytes stop one short of the capacity, so the array must not have been
    // replaced yet.
    EXPECT_EQ (buffer.size, 63);
    EXPECT_EQ (buffer.capacity, 64);
    EXPECT_EQ (buffer.data, original);

    WriteColour (buffer, 0xff000000u);
    // The 5 bytes of the colour no longer fit below 64, so the capacity doubles once and the
    // contents are kept.
    EXPECT_EQ (buffer.size, 68);
    EXPECT_EQ (buffer.capacity, 128);
}

TEST (CommandBufferTest, ClearKeepsTheArrayAndMarksThePlaneChanged)
{
    CommandBuffer buffer;
    // Ten records of 29 bytes outgrow the first array, so the test can tell a kept capacity from
    // the initial one.
    for (int i = 0; i < 10; ++i)
        WriteText (buffer, "some text", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    const int32_t capacity = buffer.capacity;
    // Reset by hand, so that the 1 found below can only come from Clear.
    buffer.changed = 0;
    buffer.Clear();
    EXPECT_EQ (buffer.size, 0);
    EXPECT_EQ (buffer.capacity, capacity);
    EXPECT_EQ (buffer.hasText, 0);
    EXPECT_EQ (buffer.changed, 1);
    EXPECT_EQ (buffer.uniformAxes, 3);
}

TEST (CommandBufferTest, FindTextRecordFindsTheTextOfATextRecord)
{
    CommandBuffer empty;
    EXPECT_FALSE (FindTextRecord (empty, "On"));

    CommandBuffer buffer;
    // Records of other kinds and lengths stand before the text, among them a gradient whose size
    // depends on its count. The search has to step over each by its exact size to find the text.
    WriteColour (buffer, 0xff808080u);
    WriteRectangle (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    GradientSpec gradient;
    gradient.count = 3;
    WriteGradient (buffer, gradient);
    WriteRoundedRect (buffer, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    WriteText (buffer, "On", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_TRUE (FindTextRecord (buffer, "On"));
    EXPECT_FALSE (FindTextRecord (buffer, "Off"));
    EXPECT_FALSE (FindTextRecord (buffer, nullptr));
}

TEST (CommandBufferTest, FindTextRecordStopsAtTheEndOfAStringWithoutNul)
{
    CommandBuffer buffer;
    WriteText (buffer, "On", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    // Cuts off the closing NUL, although its byte is still in the array: a search that ignored the
    // size would find the text.
    buffer.size -= 1;
    EXPECT_FALSE (FindTextRecord (buffer, "On"));
}

TEST (CommandBufferTest, MeasureRecordRejectsRecordsThatDoNotFit)
{
    CommandBuffer text;
    WriteText (text, "abc", 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ (MeasureRecord (text.data, text.size, 0), 23);
    // One byte short of the whole record, so the result is 0 rather than a shortened length.
    EXPECT_EQ (MeasureRecord (text.data, text.size - 1, 0), 0);

    CommandBuffer dots;
    const float values[] { 0.0f, 1.0f, -1.0f };
    WriteDots (dots, values, 3, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ (MeasureRecord (dots.data, dots.size, 0), 37);
    // Bytes 21 to 24 hold the count of dots. With all bits set it is -1 as a signed number and
    // over four billion as an unsigned one, and neither may be accepted.
    dots.data[21] = 0xff, dots.data[22] = 0xff, dots.data[23] = 0xff, dots.data[24] = 0xff;
    EXPECT_EQ (MeasureRecord (dots.data, dots.size, 0), 0);

    // 65535 by 65535 pixels of 4 bytes need about 17 billion bytes. A product in 32 bits would
    // wrap, so the size has to be checked without that.
    const uint8_t hugeImage[] { 43, 0xff, 0xff, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 1, 2, 3, 4 };
    EXPECT_EQ (MeasureRecord (hugeImage, sizeof (hugeImage), 0), 0);

    const uint8_t unknown[] { 200, 5, 1, 2, 3, 4 };
    // An unknown kind measures one byte. The last argument is the offset of the record: at 1 the
    // kind is 5, a colour of 5 bytes, which just fits into the six.
    EXPECT_EQ (MeasureRecord (unknown, sizeof (unknown), 0), 1);
    EXPECT_EQ (MeasureRecord (unknown, sizeof (unknown), 1), 5);
    EXPECT_EQ (MeasureRecord (unknown, 5, 1), 0);
}

TEST (CommandBufferTest, ReceivedPlanesKeepOnlyWholeRecordsBeforeAnyRegionRecord)
{
    CommandBuffer sent;
    WriteColour (sent, 0xff00ff00u);
    WriteRectangle (sent, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // The 26 bytes of the colour and the rectangle are what must survive; the region record ends
    // the copy, and the rectangle after it is dropped although it is whole.
    const int32_t wellFormed = sent.size;
    WriteBeginRegion (sent, 0, 0, 4096, 4096);
    WriteRectangle (sent, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    CommandBuffer plane;
    ReplaceRecords (plane, sent.data, sent.size, 0, 1, 3);
    EXPECT_EQ (plane.size, wellFormed);
    EXPECT_EQ (Bytes (plane.data, plane.data + plane.size), Bytes (sent.data, sent.data + wellFormed));
    // Spare room must remain, as later writes append to the copied records.
    EXPECT_GT (plane.capacity, plane.size);
    EXPECT_EQ (plane.changed, 1);

    CommandBuffer truncated;
    // Ten bytes hold the whole colour but only five of the rectangle's 21, so the copy stops after
    // the colour.
    ReplaceRecords (truncated, sent.data, 10, 0, 1, 3);
    EXPECT_EQ (truncated.size, 5);

    CommandBuffer emptied;
    // No data at all is valid with size 0, and the plane must still take new records afterwards.
    ReplaceRecords (emptied, nullptr, 0, 0, 1, 3);
    WriteColour (emptied, 0xffffffffu);
    EXPECT_EQ (emptied.size, 5);
}
