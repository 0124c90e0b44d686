/*
 * Encodes drawing calls as packed byte records at the end of a CommandBuffer and walks such
 * records again to search, measure or replace them. Apart from WriteImage, which grows row by row,
 * a writer has Reserve make room for a whole record and then appends opcode and operands with the
 * Put helpers, which rely on that room. Painting writers finish with MarkPainted, which keeps the
 * changed and uniformAxes flags in step with the bytes. MeasureRecord reads the same layouts back,
 * so a change to a writer's operands must be matched there, in FixedRecordSize and in the steps of
 * FindTextRecord.
 */
#include "ui/render/CommandBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    constexpr int64_t MaxLength = std::numeric_limits<int32_t>::max() - 1;

    // Doubles the array until count more bytes leave at least one byte free; false when that would pass 2 GiB.
    bool Reserve (CommandBuffer& buffer, int64_t count)
    {
        const int64_t needed = static_cast<int64_t> (buffer.size) + count;
        if (count < 0 || needed >= MaxLength)
            return false;

        int64_t capacity = buffer.capacity;
        // The test is >= so that a byte stays free: with size 10, capacity 16 and count 6 the
        // array grows to 32. The capacity must start above 0, since doubling 0 would never end the
        // loop.
        while (needed >= capacity)
            capacity *= 2;
        // Doubling can reach 2^31, one more than int32_t holds, so the result is cut to MaxLength
        // + 1, which still exceeds needed.
        buffer.SetCapacity (std::min<int64_t> (capacity, MaxLength + 1));
        return true;
    }

    // Writers used after Reserve has made room for the whole record.
    void PutByte (CommandBuffer& buffer, uint8_t value)
    {
        buffer.data[buffer.size++] = value;
    }

    // Clamps instead of wrapping, so -5 is stored as 0 and 70000 as 65535. The high byte goes
    // first, 300 becoming 01 2C, which is the order MeasureRecord reads a polyline's count in.
    void PutU16 (CommandBuffer& buffer, int value)
    {
        const auto clamped = static_cast<uint16_t> (std::clamp (value, 0, 65535));
        PutByte (buffer, static_cast<uint8_t> (clamped >> 8));
        PutByte (buffer, static_cast<uint8_t> (clamped & 0xff));
    }

    // Shifts the value out low byte first, so the bytes do not depend on the machine's own order:
    // 0xFF102030 is stored as 30 20 10 FF.
    void PutU32 (CommandBuffer& buffer, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            PutByte (buffer, static_cast<uint8_t> (value >> (8 * i)));
    }

    void PutI32 (CommandBuffer& buffer, int32_t value)
    {
        PutU32 (buffer, static_cast<uint32_t> (value));
    }

    void PutF32 (CommandBuffer& buffer, float value)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof (bits));
        PutU32 (buffer, bits);
    }

    void PutFloats (CommandBuffer& buffer, std::initializer_list<float> values)
    {
        for (float value : values)
            PutF32 (buffer, value);
    }

    // Shared by the counting and the writing pass; if the two skipped different bytes, the room
    // reserved would no longer match the bytes written.
    bool IsDroppedTextByte (char c)
    {
        return c == '\t' || c == '\n' || c == '\r';
    }

    int64_t FilteredTextLength (const char* text)
    {
        int64_t count = 0;
        for (const char* c = text; *c != 0; ++c)
            if (! IsDroppedTextByte (*c))
                ++count;
        return count;
    }

    void PutFilteredText (CommandBuffer& buffer, const char* text)
    {
        for (const char* c = text; *c != 0; ++c)
            if (! IsDroppedTextByte (*c))
                PutByte (buffer, static_cast<uint8_t> (*c));
        PutByte (buffer, 0);
    }

    // Uniformity is only ever taken away here: a record that keeps it leaves the flag as earlier
    // records set it, and Clear or ReplaceRecords can bring it back.
    void MarkPainted (CommandBuffer& buffer, bool keepsUniformity)
    {
        buffer.changed = 1;
        if (! keepsUniformity)
            buffer.uniformAxes = 0;
    }

    // Records of fixed size whose operands are all f32.
    void WriteFloatRecord (CommandBuffer& buffer, DrawOp op, std::initializer_list<float> values, bool keepsUniformity)
    {
        if (! Reserve (buffer, 1 + 4 * static_cast<int64_t> (values.size())))
            return;
        PutByte (buffer, static_cast<uint8_t> (op));
        PutFloats (buffer, values);
        MarkPainted (buffer, keepsUniformity);
    }

    void WriteBoxText (CommandBuffer& buffer, DrawOp op, const char* text, uint8_t maxLines, uint8_t fontStyle,
                       float x, float y, float w, float h)
    {
        if (text == nullptr)
            return;
        buffer.hasText = 1;
        // The 20 bytes are the opcode, 16 bytes of box, the two option bytes and the NUL, so the
        // text starts at offset 19, where FindTextRecord and MeasureRecord look for it. A text of
        // A, a tab and B keeps two characters and takes 22 bytes.
        if (! Reserve (buffer, 20 + FilteredTextLength (text)))
            return;
        PutByte (buffer, static_cast<uint8_t> (op));
        PutFloats (buffer, { x, y, w, h });
        PutByte (buffer, maxLines);
        PutByte (buffer, fontStyle);
        PutFilteredText (buffer, text);
        MarkPainted (buffer, false);
    }

    int32_t ReadI32 (const uint8_t* bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t> (bytes[i]) << (8 * i);
        return static_cast<int32_t> (value);
    }

    // Offset just past the NUL of the string starting at offset, or 0 when the bytes end first.
    int64_t StringEnd (const uint8_t* bytes, int64_t length, int64_t offset)
    {
        if (offset >= length)
            return 0;
        const void* nul = std::memchr (bytes + offset, 0, static_cast<size_t> (length - offset));
        return nul == nullptr ? 0 : static_cast<const uint8_t*> (nul) - bytes + 1;
    }

    // Sizes count the opcode byte, so five floats make 21 and MeterSweep, with four floats and a
    // mode byte, 18. The result 0 covers both records of varying length and bytes without a record
    // kind; MeasureRecord tells them apart.
    int32_t FixedRecordSize (uint8_t opcode)
    {
        switch (static_cast<DrawOp> (opcode))
        {
            case DrawOp::RestoreState: return 1;
            case DrawOp::Colour:
            case DrawOp::Pixel: return 5;
            case DrawOp::BeginRegion:
            case DrawOp::FilterCurve: return 9;
            case DrawOp::Rotate:
            case DrawOp::ColourPicker: return 13;
            case DrawOp::GreyCells:
            case DrawOp::KeyboardShading: return 17;
            case DrawOp::MeterSweep: return 18;
            case DrawOp::Rectangle:
            case DrawOp::Line:
            case DrawOp::Ellipse:
            case DrawOp::ArcMeter:
            case DrawOp::Pointer:
            case DrawOp::Pointer2:
            case DrawOp::MeterRect:
            case DrawOp::MeterEllipse:
            case DrawOp::ReliefWave:
            case DrawOp::FramedRect: return 21;
            case DrawOp::RoundedRect:
            case DrawOp::KnobRelief:
            case DrawOp::ReliefRings: return 25;
            case DrawOp::PieSegment:
            case DrawOp::ReliefPill:
            case DrawOp::PointerStack: return 29;
            case DrawOp::ReliefBevel: return 37;
            default: return 0;
        }
    }
}

// Forgets the records but leaves data and capacity alone, so the array is reused. The plane counts
// as changed because its emptiness must reach the sprite server too, and as uniform on both axes
// because nothing is drawn.
void CommandBuffer::Clear()
{
    size = 0;
    hasText = 0;
    changed = 1;
    uniformAxes = 3;
}

uint32_t GreyColour (float level)
{
    if (level < 0.0f)
        return 0;
    const auto grey = static_cast<uint32_t> (lroundf (255.0f * std::min (1.0f, level)));
    // Multiplying by 0x010101 repeats the grey in the three colour bytes: level 0.5 gives
    // lroundf(127.5) = 128 and so 0xFF808080.
    return 0xff000000u | grey * 0x010101u;
}

void WriteBeginRegion (CommandBuffer& buffer, int x, int y, int w, int h)
{
    if (! Reserve (buffer, 9))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::BeginRegion));
    PutU16 (buffer, x);
    PutU16 (buffer, y);
    PutU16 (buffer, w);
    PutU16 (buffer, h);
}

void WriteColour (CommandBuffer& buffer, uint32_t colour)
{
    if (! Reserve (buffer, 5))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::Colour));
    PutU32 (buffer, colour);
}

void WriteGradient (CommandBuffer& buffer, GradientSpec gradient)
{
    // The count byte decides how far MeasureRecord and FindTextRecord step, so it is clamped
    // before it sizes the record: 0 becomes 1 stop and 7 becomes 3.
    const uint8_t count = std::clamp<uint8_t> (gradient.count, 1, 3);
    // The fixed 19 bytes are opcode, count, four floats and the radial flag; a stop adds one
    // position byte and a four-byte colour, so two stops make 29.
    if (! Reserve (buffer, 19 + 5 * count))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::Gradient));
    PutByte (buffer, count);
    PutFloats (buffer, { gradient.x1, gradient.y1, gradient.x2, gradient.y2 });
    PutByte (buffer, gradient.radial);
    const uint8_t positions[] { gradient.position1, gradient.position2, gradient.position3 };
    const uint32_t colours[] { gradient.colour1, gradient.colour2, gradient.colour3 };
    for (int i = 0; i < count; ++i)
    {
        PutByte (buffer, positions[i]);
        PutU32 (buffer, colours[i]);
    }
}

void WriteRectangle (CommandBuffer& buffer, float x, float y, float w, float h, float thickness)
{
    // Only a thickness above 0 ends uniformity; with 0 or less the flag stays as it was.
    WriteFloatRecord (buffer, DrawOp::Rectangle, { x, y, w, h, thickness }, ! (thickness > 0.0f));
}

void WriteLine (CommandBuffer& buffer, float x1, float y1, float x2, float y2, float thickness)
{
    WriteFloatRecord (buffer, DrawOp::Line, { x1, y1, x2, y2, thickness }, false);
}

void WriteEllipse (CommandBuffer& buffer, float x, float y, float w, float h, float thickness)
{
    WriteFloatRecord (buffer, DrawOp::Ellipse, { x, y, w, h, thickness }, false);
}

void WriteText (CommandBuffer& buffer, const char* text, uint8_t maxLines, uint8_t fontStyle,
                float x, float y, float w, float h)
{
    WriteBoxText (buffer, DrawOp::Text, text, maxLines, fontStyle, x, y, w, h);
}

void WriteTextLeft (CommandBuffer& buffer, const char* text, uint8_t maxLines, uint8_t fontStyle,
                    float x, float y, float w, float h)
{
    WriteBoxText (buffer, DrawOp::TextLeft, text, maxLines, fontStyle, x, y, w, h);
}

// The font name sits between maxLines and the text with its own NUL, starting at offset 18, and is
// not filtered as the text is.
void WriteFontText (CommandBuffer& buffer, const char* text, uint8_t maxLines, const char* fontName,
                    float x, float y, float w, float h)
{
    if (text == nullptr)
        return;
    // An empty name still stores its NUL, which keeps the two strings countable for MeasureRecord.
    if (fontName == nullptr)
        fontName = "";
    buffer.hasText = 1;
    const auto nameLength = static_cast<int64_t> (std::strlen (fontName));
    if (! Reserve (buffer, 20 + nameLength + FilteredTextLength (text)))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::FontText));
    PutFloats (buffer, { x, y, w, h });
    PutByte (buffer, maxLines);
    std::memcpy (buffer.data + buffer.size, fontName, static_cast<size_t> (nameLength) + 1);
    buffer.size += static_cast<int32_t> (nameLength) + 1;
    PutFilteredText (buffer, text);
    MarkPainted (buffer, false);
}

void WriteRoundedRect (CommandBuffer& buffer, float x, float y, float w, float h, float corner, float thickness)
{
    WriteFloatRecord (buffer, DrawOp::RoundedRect, { x, y, w, h, corner, thickness }, false);
}

void WritePath (CommandBuffer& buffer, float x, float y, float w, float h, const std::string& path)
{
    // The path text ends at its first NUL, as the C string it is read as.
    const auto length = static_cast<int64_t> (std::strlen (path.c_str()));
    if (! Reserve (buffer, 18 + length))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::Path));
    PutFloats (buffer, { x, y, w, h });
    std::memcpy (buffer.data + buffer.size, path.c_str(), static_cast<size_t> (length) + 1);
    buffer.size += static_cast<int32_t> (length) + 1;
    MarkPainted (buffer, false);
}

void WriteDots (CommandBuffer& buffer, const float* values, int32_t count, float x, float y, float w, float h,
                float reserved)
{
    // The order of the tests matters: Reserve runs last, so refused input neither grows the array
    // nor lets a negative count reach the size sum. Three values take 25 + 12 = 37 bytes, with the
    // count at offset 21.
    if (count <= 1 || values == nullptr || ! Reserve (buffer, 25 + 4 * static_cast<int64_t> (count)))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::Dots));
    PutFloats (buffer, { x, y, w, h, reserved });
    PutI32 (buffer, count);
    for (int32_t i = 0; i < count; ++i)
        PutF32 (buffer, values[i]);
    MarkPainted (buffer, false);
}

void WritePieSegment (CommandBuffer& buffer, float x, float y, float w, float h, float fromAngle, float toAngle,
                      float innerProportion)
{
    WriteFloatRecord (buffer, DrawOp::PieSegment, { x, y, w, h, fromAngle, toAngle, innerProportion }, false);
}

void WritePolyline (CommandBuffer& buffer, const PointList& points, uint32_t colour, float thickness)
{
    // The colour is a record of its own with its own Reserve, so it can be stored even when the
    // polyline after it no longer fits.
    WriteColour (buffer, colour);
    // The count field has 16 bits, so points past 65535 are left out here; otherwise the stored
    // count would be lower than the number of points that follow it.
    const int count = static_cast<int> (std::min<size_t> (points.size(), 65535));
    if (! Reserve (buffer, 7 + 8 * static_cast<int64_t> (count)))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::Polyline));
    PutU16 (buffer, count);
    PutF32 (buffer, thickness);
    for (int i = 0; i < count; ++i)
        PutFloats (buffer, { points[static_cast<size_t> (i)].first, points[static_cast<size_t> (i)].second });
    MarkPainted (buffer, false);
}

void WriteTriangle (CommandBuffer& buffer, float x1, float y1, float x2, float y2, float x3, float y3,
                    uint32_t colour)
{
    WritePolyline (buffer, { { x1, y1 }, { x2, y2 }, { x3, y3 }, { x1, y1 } }, colour, 0.0f);
}

void WriteImage (CommandBuffer& buffer, const void* pixels, int32_t strideBytes, int32_t w, int32_t h)
{
    const bool hasRows = w > 0 && h > 0 && pixels != nullptr;
    const int64_t rowBytes = hasRows ? 4 * static_cast<int64_t> (w) : 0;
    // The whole picture is tested against the limit before the header goes in, so a picture too
    // large leaves no half-written record. Only the 9 header bytes are reserved here; the rows
    // make their own room.
    if (static_cast<int64_t> (buffer.size) + 9 + rowBytes * (hasRows ? h : 0) >= MaxLength || ! Reserve (buffer, 9))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::Image));
    PutI32 (buffer, w);
    PutI32 (buffer, h);
    if (hasRows)
    {
        const auto* row = static_cast<const uint8_t*> (pixels);
        for (int32_t r = 0; r < h; ++r, row += strideBytes)
        {
            // Grows by just one row instead of doubling. As size is below capacity, capacity +
            // rowBytes is enough for the row and a free byte, and the limit test above keeps the
            // cut to MaxLength + 1 from biting into it.
            if (buffer.size + rowBytes >= buffer.capacity)
                buffer.SetCapacity (std::min (buffer.capacity + rowBytes, MaxLength + 1));
            std::memcpy (buffer.data + buffer.size, row, static_cast<size_t> (rowBytes));
            buffer.size += static_cast<int32_t> (rowBytes);
        }
    }
    MarkPainted (buffer, false);
}

void WriteColourPicker (CommandBuffer& buffer, float hue, float value, float saturation)
{
    WriteFloatRecord (buffer, DrawOp::ColourPicker, { hue, value, saturation }, false);
}

void WriteKeyboardShading (CommandBuffer& buffer, int32_t first, int32_t second, float low, float high)
{
    if (! Reserve (buffer, 17))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::KeyboardShading));
    PutI32 (buffer, first);
    PutI32 (buffer, second);
    PutFloats (buffer, { low, high });
    MarkPainted (buffer, false);
}

void WriteReliefBevel (CommandBuffer& buffer, float x, float y, float w, float h, float corner, float slopeX,
                       float slopeY, float low, float high)
{
    WriteFloatRecord (buffer, DrawOp::ReliefBevel, { x, y, w, h, corner, slopeX, slopeY, low, high }, false);
}

void WriteReliefBevelEven (CommandBuffer& buffer, float x, float y, float w, float h, float corner, float slope,
                           float low, float high)
{
    WriteReliefBevel (buffer, x, y, w, h, corner, slope, slope, low, high);
}

void WriteReliefRings (CommandBuffer& buffer, float x, float y, float w, float h, float style, float level)
{
    WriteFloatRecord (buffer, DrawOp::ReliefRings, { x, y, w, h, style, level }, false);
}

void WriteReliefPill (CommandBuffer& buffer, float x, float y, float w, float h, float slope, float low, float high)
{
    WriteFloatRecord (buffer, DrawOp::ReliefPill, { x, y, w, h, slope, low, high }, false);
}

void WriteReliefWave (CommandBuffer& buffer, float x, float y, float w, float h, float depth)
{
    WriteFloatRecord (buffer, DrawOp::ReliefWave, { x, y, w, h, depth }, false);
}

// The trailing mode byte makes this 18 bytes instead of a pure float record, hence the direct Put
// calls.
void WriteMeterSweep (CommandBuffer& buffer, float cx, float cy, float innerRadius, float outerRadius, uint8_t mode)
{
    if (! Reserve (buffer, 18))
        return;
    PutByte (buffer, static_cast<uint8_t> (DrawOp::MeterSweep));
    PutFloats (buffer, { cx, cy, innerRadius, outerRadius });
    PutByte (buffer, mode);
    MarkPainted (buffer, false);
}

void WriteMeterRect (CommandBuffer& buffer, float x, float y, float w, float h, float level)
{
    // Positions are fractions here, with 1 as the right edge: x 0.75 and w 0.5 reach 1.25, the
    // minimum is -0.25 and the width becomes 0.25. A rectangle that ends inside gets a correction
    // of 0.
    const float clippedW = w + std::min (0.0f, 1.0f - (x + w));
    const float clippedH = h + std::min (0.0f, 1.0f - (y + h));
    WriteFloatRecord (buffer, DrawOp::MeterRect, { x, y, clippedW, clippedH, level }, true);
}

void WriteMeterEllipse (CommandBuffer& buffer, float x, float y, float w, float h, float level)
{
    const float clippedW = w + std::min (0.0f, 1.0f - (x + w));
    const float clippedH = h + std::min (0.0f, 1.0f - (y + h));
    WriteFloatRecord (buffer, DrawOp::MeterEllipse, { x, y, clippedW, clippedH, level }, false);
}

// Walks record by record, since a text's bytes could also turn up inside other operands. The whole
// string must match, and text stored by WriteText has lost its tabs and line ends, so a search
// string holding them does not find it.
bool FindTextRecord (const CommandBuffer& buffer, const char* text)
{
    if (text == nullptr || buffer.size == 0)
        return false;

    const int64_t length = buffer.size;
    int64_t offset = 0;
    while (offset < length)
    {
        const auto op = static_cast<DrawOp> (buffer.data[offset]);
        int64_t step = 0;
        switch (op)
        {
            case DrawOp::BeginRegion: step = 9; break;
            case DrawOp::Colour:
            case DrawOp::Pixel: step = 5; break;
            case DrawOp::Gradient:
                if (offset + 1 >= length)
                    return false;
                step = 19 + 5 * static_cast<int64_t> (buffer.data[offset + 1]);
                break;
            case DrawOp::Rectangle:
            case DrawOp::Line:
            case DrawOp::Ellipse: step = 21; break;
            case DrawOp::RoundedRect: step = 25; break;
            // Whatever is not listed above is stepped over as a box text with its string at offset
            // 19, which is why the plane may hold only the kinds named above and box text.
            default:
            {
                const int64_t end = StringEnd (buffer.data, length, offset + 19);
                if (end == 0)
                    return false;
                if (std::strcmp (reinterpret_cast<const char*> (buffer.data + offset + 19), text) == 0)
                    return true;
                step = end - offset;
                break;
            }
        }
        offset += step;
    }
    return false;
}

// Works in 64 bits and returns a size only if the record ends within length, so a caller may add
// the result to its offset without overflow.
int32_t MeasureRecord (const uint8_t* bytes, int32_t length, int32_t offset)
{
    if (bytes == nullptr || offset < 0 || offset >= length)
        return 0;

    const uint8_t opcode = bytes[offset];
    const int64_t left = static_cast<int64_t> (length) - offset;
    int64_t size = FixedRecordSize (opcode);
    switch (static_cast<DrawOp> (opcode))
    {
        case DrawOp::Gradient:
            size = left >= 2 ? 19 + 5 * static_cast<int64_t> (bytes[offset + 1]) : 0;
            break;
        case DrawOp::Text:
        case DrawOp::TextLeft:
        {
            const int64_t end = StringEnd (bytes, length, static_cast<int64_t> (offset) + 19);
            size = end == 0 ? 0 : end - offset;
            break;
        }
        case DrawOp::FontText:
        {
            const int64_t nameEnd = StringEnd (bytes, length, static_cast<int64_t> (offset) + 18);
            const int64_t end = nameEnd == 0 ? 0 : StringEnd (bytes, length, nameEnd);
            size = end == 0 ? 0 : end - offset;
            break;
        }
        case DrawOp::Path:
        {
            const int64_t end = StringEnd (bytes, length, static_cast<int64_t> (offset) + 17);
            size = end == 0 ? 0 : end - offset;
            break;
        }
        case DrawOp::Dots:
        {
            if (left < 25)
                return 0;
            const int32_t count = ReadI32 (bytes + offset + 21);
            size = count < 0 ? 0 : 25 + 4 * static_cast<int64_t> (count);
            break;
        }
        case DrawOp::Polyline:
        {
            if (left < 3)
                return 0;
            // High byte first, as PutU16 wrote it: 01 2C is 300 points, a record of 2407 bytes.
            const int count = (bytes[offset + 1] << 8) | bytes[offset + 2];
            size = 7 + 8 * static_cast<int64_t> (count);
            break;
        }
        case DrawOp::Image:
        {
            if (left < 9)
                return 0;
            const int32_t w = ReadI32 (bytes + offset + 1);
            const int32_t h = ReadI32 (bytes + offset + 5);
            size = 9;
            if (w > 0 && h > 0)
            {
                const int64_t pixels = static_cast<int64_t> (w) * h;
                // Compared before multiplying: w times h can reach about 2^62, and four times that
                // would overflow int64_t. A picture with more pixels than bytes left cannot fit
                // anyway.
                size = pixels > left ? 0 : 9 + 4 * pixels;
            }
            break;
        }
        default:
            // Only opcodes without a record kind arrive here with 0, because the kinds of varying
            // length have cases of their own. Counting such a byte as one record lets a walk go
            // on.
            if (size == 0)
                size = 1;
            break;
    }
    return size > 0 && size <= left ? static_cast<int32_t> (size) : 0;
}

int32_t MeasurePlaneRecords (const uint8_t* bytes, int32_t length)
{
    int32_t offset = 0;
    while (offset < length)
    {
        if (bytes[offset] == static_cast<uint8_t> (DrawOp::BeginRegion))
            break;
        const int32_t size = MeasureRecord (bytes, length, offset);
        // A size is at least 1 and never more than what is left, so the loop ends and offset
        // cannot pass length.
        if (size == 0)
            break;
        offset += size;
    }
    return offset;
}

void ReplaceRecords (CommandBuffer& buffer, const uint8_t* bytes, int32_t length, uint8_t hasText, uint8_t changed,
                     int32_t uniformAxes)
{
    const int32_t kept = bytes == nullptr || length <= 0 ? 0 : MeasurePlaneRecords (bytes, length);
    // One byte beyond the records keeps the growth rule working (a capacity of 0 could never double).
    CommandBuffer replacement;
    replacement.SetCapacity (static_cast<int64_t> (kept) + 1);
    if (kept > 0)
        std::memcpy (replacement.data, bytes, static_cast<size_t> (kept));
    replacement.size = kept;
    // The copy is complete before the swap, so bytes may even point into the buffer's own old
    // array, which moves into the local replacement.
    std::swap (buffer.data, replacement.data);
    std::swap (buffer.capacity, replacement.capacity);
    buffer.size = kept;
    buffer.hasText = hasText;
    buffer.changed = changed;
    buffer.uniformAxes = uniformAxes;
}

// Copies the bytes unmeasured and leaves hasText, changed and uniformAxes alone, so a caller
// adding painting records has to set them itself.
void AppendRecordBytes (CommandBuffer& buffer, const uint8_t* bytes, int32_t length)
{
    if (length <= 0 || ! Reserve (buffer, length))
        return;
    std::memcpy (buffer.data + buffer.size, bytes, static_cast<size_t> (length));
    buffer.size += length;
}
