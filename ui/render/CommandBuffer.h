#pragma once

#include "state/ByteBuffer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Opcodes of the draw records. Operands follow the opcode byte unpadded: f32, i32 and u32 little-endian, u16
// big-endian, colours as ARGB words, strings NUL-terminated.
enum class DrawOp : uint8_t
{
    BeginRegion = 1,
    Colour = 5,
    Gradient = 6,
    Rectangle = 11,
    Pixel = 12,
    Line = 13,
    Ellipse = 14,
    Text = 15,
    RoundedRect = 16,
    Path = 17,
    Dots = 18,
    PieSegment = 19,
    TextLeft = 20,
    KnobRelief = 22,
    FontText = 29,
    Polyline = 30,
    FilterCurve = 31,
    ArcMeter = 32,
    GreyCells = 42,
    Image = 43,
    Rotate = 70,
    ColourPicker = 76,
    KeyboardShading = 77,
    RestoreState = 80,
    ReliefBevel = 116,
    ReliefRings = 117,
    ReliefPill = 118,
    PointerStack = 119,
    Pointer = 120,
    Pointer2 = 121,
    MeterSweep = 122,
    MeterRect = 123,
    MeterEllipse = 124,
    ReliefWave = 125,
    FramedRect = 126
};

// One plane of a drawing surface: a byte buffer of draw records plus what the sprite server needs to know about it.
struct CommandBuffer : ByteBuffer
{
    // Set once a text record has been written.
    uint8_t hasText = 0;
    // Set by every painting record and by a clear; the sprite server resets it once it has copied the plane.
    uint8_t changed = 0;
    // Bit 0: the picture does not vary along x; bit 1: it does not vary along y.
    int32_t uniformAxes = 3;

    void Clear();
};

// A fill that runs from point 1 to point 2 through up to three colour stops (positions in percent).
struct GradientSpec
{
    uint8_t count = 0;
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
    uint8_t radial = 0;
    uint32_t colour1 = 0;
    uint32_t colour2 = 0;
    uint32_t colour3 = 0;
    uint8_t position1 = 0;
    uint8_t position2 = 0;
    uint8_t position3 = 0;
};

using PointList = std::vector<std::pair<float, float>>;

// The opaque grey of a level: 0xFF000000 | G·0x010101 with G = lroundf(255·min(1, level)), and 0 for a negative level.
uint32_t GreyColour (float level);

// Each encoder appends one record (WritePolyline and WriteTriangle a colour record first) and updates the flags.
// A record that would take the buffer past 2 GiB is not written.
void WriteBeginRegion (CommandBuffer& buffer, int x, int y, int w, int h);
void WriteColour (CommandBuffer& buffer, uint32_t colour);
// The stored count is clamped to 1..3 so that it always matches the stops that follow.
void WriteGradient (CommandBuffer& buffer, GradientSpec gradient);
void WriteRectangle (CommandBuffer& buffer, float x, float y, float w, float h, float thickness);
void WriteLine (CommandBuffer& buffer, float x1, float y1, float x2, float y2, float thickness);
void WriteEllipse (CommandBuffer& buffer, float x, float y, float w, float h, float thickness);
// TAB, LF and CR are dropped from the text; a null text writes nothing.
void WriteText (CommandBuffer& buffer, const char* text, uint8_t maxLines, uint8_t fontStyle,
                float x, float y, float w, float h);
void WriteTextLeft (CommandBuffer& buffer, const char* text, uint8_t maxLines, uint8_t fontStyle,
                    float x, float y, float w, float h);
void WriteFontText (CommandBuffer& buffer, const char* text, uint8_t maxLines, const char* fontName,
                    float x, float y, float w, float h);
void WriteRoundedRect (CommandBuffer& buffer, float x, float y, float w, float h, float corner, float thickness);
void WritePath (CommandBuffer& buffer, float x, float y, float w, float h, const std::string& path);
// Nothing unless count > 1.
void WriteDots (CommandBuffer& buffer, const float* values, int32_t count, float x, float y, float w, float h,
                float reserved);
void WritePieSegment (CommandBuffer& buffer, float x, float y, float w, float h, float fromAngle, float toAngle,
                      float innerProportion);
void WritePolyline (CommandBuffer& buffer, const PointList& points, uint32_t colour, float thickness);
void WriteTriangle (CommandBuffer& buffer, float x1, float y1, float x2, float y2, float x3, float y3,
                    uint32_t colour);
// Rows of w ARGB words, the source advancing strideBytes per row; with w or h below 1 only the header is written.
void WriteImage (CommandBuffer& buffer, const void* pixels, int32_t strideBytes, int32_t w, int32_t h);
void WriteColourPicker (CommandBuffer& buffer, float hue, float value, float saturation);
void WriteKeyboardShading (CommandBuffer& buffer, int32_t first, int32_t second, float low, float high);
void WriteReliefBevel (CommandBuffer& buffer, float x, float y, float w, float h, float corner, float slopeX,
                       float slopeY, float low, float high);
void WriteReliefBevelEven (CommandBuffer& buffer, float x, float y, float w, float h, float corner, float slope,
                           float low, float high);
void WriteReliefRings (CommandBuffer& buffer, float x, float y, float w, float h, float style, float level);
void WriteReliefPill (CommandBuffer& buffer, float x, float y, float w, float h, float slope, float low, float high);
void WriteReliefWave (CommandBuffer& buffer, float x, float y, float w, float h, float depth);
void WriteMeterSweep (CommandBuffer& buffer, float cx, float cy, float innerRadius, float outerRadius, uint8_t mode);
// A rectangle reaching past the right or bottom edge is cut there.
void WriteMeterRect (CommandBuffer& buffer, float x, float y, float w, float h, float level);
void WriteMeterEllipse (CommandBuffer& buffer, float x, float y, float w, float h, float level);

// Whether the plane holds a text record (kind 15) with exactly this text. Meant for planes that hold only colour,
// gradient, rectangle, line, ellipse, text and rounded-rectangle records.
bool FindTextRecord (const CommandBuffer& buffer, const char* text);

// The size of the record whose opcode is at offset, or 0 when the record does not fit in the bytes (a string
// without its NUL, a negative count, a picture larger than what is left). A byte without a record kind is a
// record of one byte.
int32_t MeasureRecord (const uint8_t* bytes, int32_t length, int32_t offset);

// The length of the longest prefix of whole records that a surface may hand to the sprite server: it ends before
// the first malformed record and before any region record, which only the sprite server writes.
int32_t MeasurePlaneRecords (const uint8_t* bytes, int32_t length);

// Replaces the plane wholesale by received bytes (a plane drawn elsewhere); only the well-formed prefix is kept.
void ReplaceRecords (CommandBuffer& buffer, const uint8_t* bytes, int32_t length, uint8_t hasText, uint8_t changed,
                     int32_t uniformAxes);

// Appends raw record bytes, growing the array by doubling.
void AppendRecordBytes (CommandBuffer& buffer, const uint8_t* bytes, int32_t length);
