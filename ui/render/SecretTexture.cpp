/*
 * Records how knobs, dials, buttons and other controls look, as drawing records appended to three
 * planes: 0 the grey picture, 1 the relief, 2 the meter. No pixels are made here; RenderBatch
 * copies the records into its queue and replays them later. Positions and sizes are fractions of
 * the texture, and later shapes cover earlier ones. A colour or gradient written to a plane holds
 * for the shapes that follow in that plane, so the order of calls is part of the picture. Some
 * methods clear the planes first while others append, and before repeating the latter a caller has
 * to use Clear.
 */
#include "ui/render/SecretTexture.h"

#include "ui/render/BuiltInShapes.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

namespace
{
    constexpr float Pi = 3.14159265358979323846f;
    // Start angle and sweep of every knob and dial arc.
    constexpr float ArcStart = 1.2f * Pi;
    // Angles run clockwise from the top. The arc starts at 216° (lower left), passes the top at
    // its middle (1.2 Pi + 0.8 Pi = 2 Pi) and ends at 2.8 Pi, which is 144° (lower right), leaving
    // a gap of 72° at the bottom.
    constexpr float ArcSweep = 1.6f * Pi;

    // Only uniqueness matters, not the order between threads, so relaxed increments are enough.
    // Serials start at 1 and would repeat after 2^32 textures.
    std::atomic<uint32_t> nextSerial { 1 };

    // Lets the drawing methods take a null style: they then read one shared default object, built
    // on first use and kept to the end of the program. Otherwise the caller's own object is used,
    // not a copy.
    const Style& StyleOf (const Style* style)
    {
        static const Style defaults;
        return style != nullptr ? *style : defaults;
    }

    // Sums of style levels and constants are formed in double precision and rounded to float before the clamp.
    uint32_t Grey (double level)
    {
        return GreyColour (static_cast<float> (level));
    }

    // Copies one clamped channel into red, green and blue: 38 (0x26) gives 0xff262626, and 300 is
    // cut to 255.
    uint32_t OpaqueGrey (long channel)
    {
        return 0xff000000u | static_cast<uint32_t> (std::clamp (channel, 0L, 255L)) * 0x010101u;
    }
}

SecretTexture::SecretTexture()
    : serial (nextSerial.fetch_add (1, std::memory_order_relaxed))
{
}

// A value of zero or less leaves that axis as it is. The fields hold a byte, so 255 is the largest
// divisor that survives the cast.
void SecretTexture::SetDivisors (int x, int y)
{
    if (x > 0)
        divisorX = static_cast<uint8_t> (x);
    if (y > 0)
        divisorY = static_cast<uint8_t> (y);
}

void SecretTexture::SetSize (float w, float h)
{
    // Written as a negated test so that NaN is refused along with sizes below 1.
    if (! (w >= 1.0f && h >= 1.0f))
        return;
    if (kind == ImageSurface && (width != 0 || height != 0))
        return;
    // Capped at 2.0e9 before rounding, since a value above 2147483647 would not fit the int32_t.
    width = static_cast<int32_t> (lroundf (std::min (w, 2.0e9f)));
    height = static_cast<int32_t> (lroundf (std::min (h, 2.0e9f)));
}

// Fills in only the sides that are still 0: a 0 × 40 texture taking over 200 × 100 becomes 200 ×
// 40. Other kinds of Texture are ignored.
void SecretTexture::AdoptSize (const Texture& other)
{
    const auto* source = dynamic_cast<const SecretTexture*> (&other);
    if (source == nullptr)
        return;
    if (width == 0)
        width = source->width;
    if (height == 0)
        height = source->height;
}

// Value 1 means constant from left to right, 2 constant from top to bottom; CellSizeOf shrinks
// such an axis to three texels. The three planes share one cell, so text in any of them rules this
// out, as letters would be lost in three texels.
int SecretTexture::GetUniformAxes (int plane) const
{
    for (const auto& p : planes)
        if (p.hasText != 0)
            return 0;
    return Plane (plane).uniformAxes;
}

// Hands out a pointer into the plane's own buffer, not a copy, so it is to be read before the
// plane is written or cleared again.
void SecretTexture::GetPlaneBytes (int plane, const uint8_t*& data, int& length) const
{
    data = Plane (plane).data;
    length = Plane (plane).size;
}

void SecretTexture::Clear()
{
    for (auto& p : planes)
        p.Clear();
}

bool SecretTexture::IsEmpty() const
{
    return planes[0].size + planes[1].size + planes[2].size == 0;
}

// Looks for a text record in plane 0 alone. DrawListItem, DrawSwatchItem and DrawLabel use it to
// skip the rebuild when the text is already there, which means that a change of their other
// arguments alone has no effect until the texture is cleared.
bool SecretTexture::ShowsText (const char* text) const
{
    return FindTextRecord (planes[0], text);
}

void SecretTexture::SetColour (uint32_t colour)
{
    WriteColour (planes[0], colour);
}

void SecretTexture::SetPlaneColour (int plane, uint32_t colour)
{
    WriteColour (Plane (plane), colour);
}

void SecretTexture::SetGradient (GradientSpec gradient)
{
    WriteGradient (planes[0], gradient);
}

// Adds to what is there, so several panels can share a texture. The bevel runs from low 0.2 to
// high 0.0, the reverse of a raised cap. The face is inset by 2 %: for x = 0.1 and w = 0.5 it
// reaches from 0.11 to 0.59.
void SecretTexture::DrawInsetPanel (float x, float y, float w, float h)
{
    WriteReliefBevel (planes[1], x, y, w, h, 0.05f, 0.01f, 0.4f, 0.2f, 0.0f);
    WriteColour (planes[0], Grey (0.16));
    WriteRoundedRect (planes[0], x + 0.02f * w, y + 0.02f * h, 0.96f * w, 0.96f * h, 0.05f, 0.0f);
}

void SecretTexture::DrawRoundButton (const std::string& text, const Style* style)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    Clear();
    WriteColour (main, Grey (0.15));
    WriteEllipse (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    WriteColour (main, Grey (s.textLevel));
    // The last argument is the line thickness: 0.0 fills the shape, as for the disc above, and
    // 0.03 draws just a ring.
    WriteEllipse (main, 0.03f, 0.03f, 0.94f, 0.94f, 0.03f);
    WriteMeterEllipse (planes[2], 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    WriteColour (main, Grey (s.textLevel));
    WriteText (main, text.c_str(), 1, 1, 0.0f, 0.25f, 1.0f, 0.5f);
}

// Builds one of two looks: with text a raised button, without text a sunken field whose bevel runs
// from 0.1 down to 0.0. Text is 0.3 darker while inactive; an inactive empty button gets a face
// 0.04 darker instead.
void SecretTexture::DrawButton (const std::string& text, bool active, const Style* style, int maxLines, int fontStyle)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    // More lines mean a smaller corner: 0.1 for one line, 0.05 for two. The max keeps a count of 0
    // from dividing by zero.
    const float corner = 0.1f / static_cast<float> (std::max (1, maxLines));
    Clear();
    WriteColour (main, Grey (s.backgroundLevel - (! active && text.empty() ? 0.04 : 0.0)));
    WriteRoundedRect (main, 0.0f, 0.0f, 1.0f, 1.0f, corner, 0.0f);
    if (! text.empty())
    {
        WriteReliefBevel (planes[1], 0.0f, 0.0f, 1.0f, 1.0f, corner, 0.2f, 0.1f, 0.0f, 0.2f);
        WriteMeterRect (planes[2], 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
        WriteColour (main, Grey (s.textLevel - (active ? 0.0 : 0.3)));
        WriteText (main, text.c_str(), static_cast<uint8_t> (maxLines), static_cast<uint8_t> (fontStyle),
                   0.0f, 0.0f, 1.0f, 1.0f);
    }
    else
    {
        WriteReliefBevel (planes[1], 0.0f, 0.0f, 1.0f, 1.0f, corner, 0.2f, 0.2f, 0.1f, 0.0f);
        WriteMeterRect (planes[2], 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    }
}

void SecretTexture::DrawTile (const Style* style, bool lit)
{
    const Style& s = StyleOf (style);
    // Lit means brighter by 0.05 in the relief look but darker by 0.025 in the flat one.
    const double lift = ! lit ? 0.0 : (s.flatLook != 0 ? -0.025 : 0.05);
    Clear();
    WriteColour (planes[0], Grey (s.backgroundLevel + lift));
    WriteRoundedRect (planes[0], 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    WriteMeterRect (planes[2], 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}

// Appends without clearing, so one texture can hold several panels. The flat look draws a black
// outline 1 % inside the edge; the other brightens the middle 90 % of the height, and its colour,
// meter and relief use the same band so that they line up.
void SecretTexture::DrawPanel (float x, float y, float w, float h, const Style* style)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    WriteColour (main, Grey (s.backgroundLevel));
    WriteRoundedRect (main, x, y, w, h, 0.05f, 0.0f);
    if (s.flatLook != 0)
    {
        WriteColour (main, Grey (0.0));
        WriteRoundedRect (main, x + 0.01f * w, y + 0.01f * h, 0.98f * w, 0.98f * h, 0.05f, 0.01f);
        WriteMeterRect (planes[2], x + 0.01f * w, y + 0.01f * h, 0.98f * w, 0.98f * h, 0.5f);
    }
    else
    {
        WriteMeterRect (planes[2], x, y + 0.05f * h, w, 0.9f * h, 0.5f);
        WriteColour (main, Grey (s.backgroundLevel + 0.2));
        WriteRoundedRect (main, x, y + 0.05f * h, w, 0.9f * h, 0.05f, 0.0f);
        WriteReliefWave (planes[1], x, y + 0.05f * h, w, 0.9f * h, 0.15f);
    }
}

void SecretTexture::DrawListItem (const char* text, int maxLines, const Style* style, bool selected, float level,
                                  float textShift)
{
    if (ShowsText (text))
        return;
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    Clear();
    if (s.flatLook == 0)
        WriteReliefBevel (planes[1], 0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.3f, 0.3f, 0.0f, 0.35f);
    if (selected)
    {
        WriteColour (main, Grey (0.5));
        WriteRoundedRect (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
        WriteMeterRect (planes[2], 0.0f, 0.0f, 1.0f, 1.0f, 0.02f);
    }
    else
    {
        WriteColour (main, Grey (level));
        WriteRectangle (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    WriteColour (main, Grey (1.0));
    // textShift trims the box equally at top and bottom, so the text stays centred 0.02 below the
    // middle: 0.2 gives a box from 0.12 to 0.92.
    WriteText (main, text, static_cast<uint8_t> (maxLines), 0, 0.05f, 0.5f * textShift + 0.02f, 0.9f,
               1.0f - textShift);
    // Overrides what the shapes above left in the field, so that CellSizeOf keeps the full size.
    // It has to follow the writes to main, which may set it.
    main.uniformAxes = 0;
}

// Draws in the left 0.33 of the texture only; the odd numbers are fractions of that strip, as
// 0.0165 is 5 % and 0.297 is 90 % of 0.33. hovered and marked matter only for a selected item, the
// one case that writes to the meter plane.
void SecretTexture::DrawSwatchItem (const char* text, int maxLines, const Style* style, bool selected, bool marked,
                                    float level, float textShift, bool hovered)
{
    if (ShowsText (text))
        return;
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    auto& meter = planes[2];
    const float corner = 0.1f / static_cast<float> (std::max (1, maxLines));
    Clear();
    WriteColour (main, Grey (level));
    uint32_t textColour = 0;
    if (selected)
    {
        WriteRoundedRect (main, 0.0f, 0.0f, 0.33f, 1.0f, 0.0f, 0.0f);
        WriteColour (meter, Grey (0.1));
        if (hovered)
            WriteRoundedRect (meter, 0.0f, 0.0f, 0.33f, 1.0f, 0.0f, 0.0f);
        else
            WriteRoundedRect (meter, 0.0066f, 0.1f, 0.3168f, 0.8f, 0.2f, 0.0f);
        // Written after the ground of 0.1, so the white pill lies on top whether the item is
        // hovered or not.
        if (marked)
        {
            WriteColour (meter, 0xffffffffu);
            WriteRoundedRect (meter, 0.0066f, 0.1f, 0.3168f, 0.8f, 0.2f, 0.0f);
        }
        textColour = hovered ? 0xff808080u : 0xff303030u;
    }
    else
    {
        WriteRectangle (main, 0.0f, 0.0f, 0.33f, 1.0f, 0.0f);
        textColour = Grey (0.9);
    }
    WriteColour (main, textColour);
    WriteText (main, text, static_cast<uint8_t> (maxLines), 0, 0.0165f, 0.5f * textShift + 0.02f, 0.297f,
               1.0f - textShift);
    if (s.flatLook != 0)
    {
        WriteColour (main, Grey (0.5));
        WriteRoundedRect (main, 0.02f, 0.02f, 0.29f, 0.96f, corner, 0.04f);
    }
    else
    {
        WriteReliefBevel (planes[1], 0.0f, 0.0f, 0.33f, 1.0f, 2.0f * corner, 3.0f * corner, 3.0f * corner, 0.0f,
                          0.5f);
    }
    main.uniformAxes = 0;
}

void SecretTexture::DrawLabel (const char* text)
{
    if (ShowsText (text))
        return;
    auto& main = planes[0];
    main.Clear();
    planes[1].Clear();
    WriteColour (main, 0xff606060u);
    WriteRectangle (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    if (text != nullptr)
    {
        WriteColour (main, 0xff222222u);
        WriteText (main, text, 1, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

// Two gradients make the metal: the upper ends in 0xff5d5d5d, where the lower begins, so no seam
// shows at half height. The upper shape reaches down to 0.53 and the lower starts at 0.5; it is
// drawn second, and the overlap fills the space behind its rounded top corners.
void SecretTexture::DrawMetalButton (const char* text)
{
    auto& main = planes[0];
    WriteMeterRect (planes[2], 0.01f, 0.01f, 0.98f, 0.98f, 0.5f);
    WriteColour (main, Grey (0.1));
    WriteRoundedRect (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);

    GradientSpec upper;
    upper.count = 3;
    upper.x1 = 0.5f;
    upper.y1 = 0.0f;
    upper.x2 = 0.5f;
    upper.y2 = 0.5f;
    upper.colour1 = 0xffaaaaaau;
    upper.colour2 = 0xff707070u;
    upper.colour3 = 0xff5d5d5du;
    // The stops are percentages of the way from (x1, y1) to (x2, y2), so the upper half reaches
    // colour2 after a tenth of its height, at y = 0.05.
    upper.position1 = 0;
    upper.position2 = 10;
    upper.position3 = 100;
    WriteGradient (main, upper);
    WriteRoundedRect (main, 0.01f, 0.01f, 0.98f, 0.52f, 0.1f, 0.0f);

    GradientSpec lower = upper;
    lower.y1 = 0.5f;
    lower.y2 = 1.0f;
    lower.colour1 = 0xff5d5d5du;
    lower.colour2 = 0xff565656u;
    lower.colour3 = 0xff383838u;
    lower.position2 = 90;
    WriteGradient (main, lower);
    WriteRoundedRect (main, 0.01f, 0.5f, 0.98f, 0.48f, 0.1f, 0.0f);

    if (text != nullptr)
    {
        WriteColour (main, Grey (0.05));
        WriteText (main, text, 1, 1, 0.05f, 0.0f, 0.9f, 1.0f);
    }
}

// Chooses among four layouts, by flat or relief look and with or without label. A label makes the
// knob smaller, and in the flat look also moves its centre up to 0.4. The background rectangle
// covers earlier shapes in main but does not remove their records, so a redraw needs Clear first.
void SecretTexture::DrawKnob (bool highlighted, int, const Style* style, const char* label)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    auto& relief = planes[1];
    auto& meter = planes[2];
    const bool labelled = label != nullptr;
    WriteColour (main, Grey (s.backgroundLevel));
    WriteRectangle (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    if (s.flatLook != 0 && labelled)
    {
        WriteColour (main, Grey (s.accentLevel));
        WriteEllipse (main, 0.26f, 0.16f, 0.48f, 0.48f, 0.03f);
        WriteMeterSweep (meter, 0.5f, 0.4f, 0.21f, 0.264f, 0);
        if (highlighted)
            WriteMeterEllipse (meter, 0.404f, 0.304f, 0.192f, 0.192f, 1.0f);
        WriteColour (main, Grey (s.backgroundLevel));
        // From 3.2 Pi (the arc's start plus a full turn) back to 2.8 Pi (its end) is the gap at
        // the bottom. Painting it in the background colour cuts the ring open, so it has to follow
        // the ellipse.
        WritePieSegment (main, 0.236f, 0.136f, 0.528f, 0.528f, 3.2f * Pi, 2.8f * Pi, 0.5f);
    }
    else if (s.flatLook != 0)
    {
        WriteColour (main, Grey (s.accentLevel));
        WriteEllipse (main, 0.15f, 0.15f, 0.7f, 0.7f, 0.045f);
        WriteMeterSweep (meter, 0.5f, 0.5f, 0.315f, 0.375f, 0);
        if (highlighted)
            WriteMeterEllipse (meter, 0.29f, 0.29f, 0.42f, 0.42f, 1.0f);
        WriteColour (main, Grey (s.backgroundLevel));
        WritePieSegment (main, 0.06f, 0.06f, 0.88f, 0.88f, 3.2f * Pi, 2.8f * Pi, 0.7f);
    }
    else if (labelled)
    {
        WriteMeterSweep (meter, 0.5f, 0.5f, 0.2112f, 0.288f, 0);
        WriteColour (relief, Grey (0.2));
        // Built like a stack of discs, largest first, in relief and main alike: a cap, its face,
        // then a hub. The hub gets relief 0.1 against the cap's 0.2 and so lies deeper.
        WriteEllipse (relief, 0.3f, 0.3f, 0.4f, 0.4f, 0.0f);
        WriteReliefRings (relief, 0.356f, 0.356f, 0.288f, 0.288f, 0.5f, 0.0f);
        WriteColour (relief, Grey (0.1));
        WriteEllipse (relief, 0.42f, 0.42f, 0.16f, 0.16f, 0.0f);
        WriteColour (main, Grey (s.accentLevel - 0.05));
        WriteEllipse (main, 0.3f, 0.3f, 0.4f, 0.4f, 0.0f);
        WriteColour (main, Grey (s.accentLevel + 0.05));
        WriteEllipse (main, 0.34f, 0.34f, 0.32f, 0.32f, 0.0f);
        WriteColour (main, Grey (0.2));
        WriteEllipse (main, 0.42f, 0.42f, 0.16f, 0.16f, 0.0f);
        if (highlighted)
            WriteMeterEllipse (meter, 0.436f, 0.436f, 0.128f, 0.128f, 1.0f);
    }
    else
    {
        WriteMeterSweep (meter, 0.5f, 0.5f, 0.36f, 0.48f, 0);
        WriteColour (relief, Grey (0.2));
        WriteEllipse (relief, 0.15f, 0.15f, 0.7f, 0.7f, 0.0f);
        WriteReliefRings (relief, 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);
        WriteColour (relief, Grey (0.1));
        WriteEllipse (relief, 0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
        WriteColour (main, Grey (s.accentLevel - 0.05));
        WriteEllipse (main, 0.15f, 0.15f, 0.7f, 0.7f, 0.0f);
        WriteColour (main, Grey (s.accentLevel + 0.05));
        WriteEllipse (main, 0.2f, 0.2f, 0.6f, 0.6f, 0.0f);
        WriteColour (main, Grey (0.2));
        WriteEllipse (main, 0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
        if (highlighted)
            WriteMeterEllipse (meter, 0.37f, 0.37f, 0.26f, 0.26f, 1.0f);
    }

    if (labelled)
    {
        WriteColour (main, Grey (s.textLevel));
        WriteText (main, label, 1, 1, 0.0f, 0.75f, 1.0f, 0.25f);
    }
}

namespace
{
    // The ticks and sweep shared by both dials.
    void WriteDialFace (CommandBuffer& main, CommandBuffer& meter, bool noSweep, float from, float to)
    {
        const float a = ArcStart + ArcSweep * from;
        const float b = ArcStart + ArcSweep * to;
        WriteColour (main, 0xff808080u);
        WriteEllipse (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        if (! noSweep)
        {
            WriteColour (meter, 0xffffffffu);
            // from and to are fractions of the arc. Starting a full turn later makes this the part
            // of the circle outside the range: 0.25 and 0.75 give a = 1.6 Pi and b = 2.4 Pi, and
            // the segment spans 2.4 Pi to 3.6 Pi.
            WritePieSegment (meter, 0.0f, 0.0f, 1.0f, 1.0f, a + 2.0f * Pi, b, 0.75f);
        }
        WriteColour (main, Grey (0.33));
        WritePieSegment (main, 0.0f, 0.0f, 1.0f, 1.0f, a + 2.0f * Pi, b, 0.75f);
        WriteColour (main, Grey (0.5));
        WritePieSegment (main, 0.0f, 0.0f, 1.0f, 1.0f, a, b, 0.75f);

        // 42 ticks have 41 gaps, so the first sits at from and the last at to.
        const float step = ArcSweep * (to - from) / 41.0f;
        float theta = a;
        for (int i = 0; i < 42; ++i, theta += step)
        {
            // The arc counts from the top while cos and sin count from the right, hence the
            // quarter turn.
            const float phi = theta - 0.5f * Pi;
            // Green falls from 255 at the first tick to 0 at the last; i = 20 gets 131, which
            // makes the colour 0xff008380.
            const auto g = std::min (255L, lroundf (255.0f * (1.0f - static_cast<float> (i) / 41.0f)));
            WriteColour (meter, 0xff000080u | static_cast<uint32_t> (g) * 0x100u);
            WriteLine (meter, 0.5f + 0.39f * std::cos (phi), 0.5f + 0.39f * std::sin (phi),
                       0.5f + 0.505f * std::cos (phi), 0.5f + 0.505f * std::sin (phi), 0.0638535f);
        }
    }
}

// The relief is layered from the rim inwards, and inner selects the shape of the middle step. The
// hub in main comes after WriteDialFace, whose opening disc fills the whole circle and would cover
// it.
void SecretTexture::DrawDial (bool inner, bool noSweep, float, float from, float to)
{
    auto& relief = planes[1];
    WriteReliefBevel (relief, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.3f, 0.3f, 0.0f, 1.0f);
    if (inner)
        WriteReliefPill (relief, 0.15f, 0.15f, 0.7f, 0.7f, 0.2f, 0.0f, 1.0f);
    else
        WriteReliefBevel (relief, 0.15f, 0.15f, 0.7f, 0.7f, 0.5f, 0.2f, 0.2f, 0.0f, 1.0f);
    WriteReliefRings (relief, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.85f);
    WriteReliefBevel (relief, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f);
    WriteDialFace (planes[0], planes[2], noSweep, from, to);
    WriteColour (planes[0], Grey (0.25));
    WriteEllipse (planes[0], 0.4f, 0.4f, 0.2f, 0.2f, 0.0f);
}

// Works like DrawDial with a hand added. Here inner takes the bevel for the middle step and the
// other dial the pill, the reverse of DrawDial, and the inner hand stops at radius 0.15 instead of
// 0.1.
void SecretTexture::DrawPointerDial (bool inner, bool noSweep, float pointer, float from, float to)
{
    auto& main = planes[0];
    auto& relief = planes[1];
    WriteReliefBevel (relief, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f);
    if (inner)
    {
        WriteReliefBevel (relief, 0.15f, 0.15f, 0.7f, 0.7f, 0.5f, 0.2f, 0.2f, 0.0f, 1.0f);
        WriteReliefRings (relief, 0.35f, 0.35f, 0.3f, 0.3f, 0.5f, 0.75f);
    }
    else
    {
        WriteReliefPill (relief, 0.15f, 0.15f, 0.7f, 0.7f, 0.2f, 0.0f, 1.0f);
        WriteReliefRings (relief, 0.24f, 0.24f, 0.52f, 0.52f, 0.5f, 0.95f);
    }
    WriteDialFace (main, planes[2], noSweep, from, to);

    WriteColour (main, Grey (inner ? 0.9 : 0.8));
    WriteEllipse (main, 0.21f, 0.21f, 0.58f, 0.58f, 0.0f);
    WriteColour (main, Grey (0.0));
    WriteEllipse (main, 0.15f, 0.15f, 0.7f, 0.7f, 0.03f);

    // pointer is a fraction of the arc: 0.5 gives 2 Pi - 0.5 Pi = 1.5 Pi, straight up, so without
    // inner the hand runs from (0.5, 0.18) to (0.5, 0.4).
    const float phi = ArcStart + ArcSweep * pointer - 0.5f * Pi;
    const float k = inner ? 0.15f : 0.1f;
    const float x1 = 0.5f + 0.32f * std::cos (phi);
    const float y1 = 0.5f + 0.32f * std::sin (phi);
    const float x2 = 0.5f + k * std::cos (phi);
    const float y2 = 0.5f + k * std::sin (phi);
    // The same line goes into all three planes so that they line up. Blue alone is enough for full
    // relief: RenderBatch takes byte 0 of a relief pixel, which is blue in JUCE's ARGB layout on
    // little-endian desktops.
    WriteColour (relief, 0xff0000ffu);
    WriteLine (relief, x1, y1, x2, y2, 0.08f);
    WriteColour (main, 0xff909090u);
    WriteLine (main, x1, y1, x2, y2, 0.08f);
    WriteColour (planes[2], 0xffffffffu);
    WriteLine (planes[2], x1, y1, x2, y2, 0.08f);
}

void SecretTexture::DrawSlider (bool useSecond, const Style* style, const char* first, const char* second,
                                float position, bool marker)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    WriteColour (main, Grey (0.1));
    WriteRoundedRect (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.0f);
    WriteColour (main, Grey (s.textLevel));
    WriteText (main, useSecond ? second : first, 1, 1, 0.0f, 0.1f, 1.0f, 0.8f);
    // Thirty strips side by side form a ramp in the meter plane, from 1.0 at the left to 1/30 at
    // the right.
    for (int i = 0; i < 30; ++i)
        WriteMeterRect (planes[2], static_cast<float> (i) / 30.0f, 0.0f, 1.0f / 30.0f, 1.0f,
                        1.0f - static_cast<float> (i) / 30.0f);
    if (marker)
    {
        WriteColour (main, Grey (1.0));
        WriteRectangle (main, position - 0.01f, 0.0f, 0.02f, 1.0f, 1.0f);
    }
}

// lit mirrors the strip: the gradient and the meter levels rise to the right when lit and to the
// left when not.
void SecretTexture::DrawLevelStrip (bool lit, int, const Style* style, const char* text)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    auto& meter = planes[2];
    WriteColour (main, Grey (s.backgroundLevel - 0.1));
    WriteRoundedRect (main, 0.0f, 0.02f, 1.0f, 0.96f, 0.0f, 0.0f);
    main.uniformAxes = 0;

    // Reads the channel back from the finished colour, so that the other shades are parts of the
    // clamped value: g = 90 gives 30, 50 and 90.
    const long g = static_cast<long> (Grey (s.backgroundLevel + 0.2) & 0xff);
    const uint32_t faint = OpaqueGrey (lround (g / 3.0));
    const uint32_t mid = OpaqueGrey (lround (5.0 * g / 9.0));
    const uint32_t full = OpaqueGrey (g);
    GradientSpec gradient;
    gradient.count = 3;
    gradient.x1 = 0.0f;
    gradient.y1 = 0.5f;
    gradient.x2 = 1.0f;
    gradient.y2 = 0.5f;
    gradient.colour1 = lit ? faint : full;
    gradient.colour2 = mid;
    gradient.colour3 = lit ? full : faint;
    gradient.position1 = 0;
    gradient.position2 = lit ? 60 : 40;
    gradient.position3 = 100;
    WriteGradient (main, gradient);
    WriteRoundedRect (main, 0.0f, 0.1f, 1.0f, 0.8f, 0.1f, 0.0f);

    if (lit)
    {
        // Each strip is twice as wide as the step, so the next covers its right half and no gap
        // shows between them. Levels go from 0.53 at i = 2 to 0.98 at i = 29; the last rectangle
        // then sets the right end, from 0.92 on, to 1.0.
        for (int i = 2; i <= 29; ++i)
            WriteMeterRect (meter, static_cast<float> (i) / 30.0f - 1.0f / 60.0f, 0.05f, 1.0f / 15.0f, 0.86f,
                            0.5f + static_cast<float> (i) / 60.0f);
        WriteMeterRect (meter, 0.92f, 0.05f, 0.08f, 0.86f, 1.0f);
    }
    else
    {
        for (int i = 0; i <= 27; ++i)
            WriteMeterRect (meter, static_cast<float> (i) / 30.0f - 1.0f / 60.0f, 0.05f, 1.0f / 15.0f, 0.86f,
                            1.0f - static_cast<float> (i) / 60.0f);
        WriteMeterRect (meter, 0.0f, 0.05f, 0.08f, 0.86f, 1.0f);
    }

    WriteColour (planes[1], Grey (0.1));
    WriteRectangle (planes[1], 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // Zeroes the middle 92 %, which leaves a raised rim of 4 % at the top and at the bottom.
    WriteColour (planes[1], Grey (0.0));
    WriteRectangle (planes[1], 0.0f, 0.04f, 1.0f, 0.92f, 0.0f);

    if (text != nullptr)
    {
        WriteColour (main, Grey (s.backgroundLevel));
        WriteText (main, text, 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

// Works out the layout first, then draws the parts relative to x, y and size, so that the looks
// with and without label share the same calls. Background and meter ground cover the full texture
// and have to precede the knob's own shapes in their planes.
void SecretTexture::DrawParameterKnob (bool highlighted, const Style* style, const char* label,
                                       const char* valueText, int steps, float value)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    auto& relief = planes[1];
    auto& meter = planes[2];
    const bool flat = s.flatLook != 0;
    const bool labelled = label != nullptr && label[0] != 0;
    const auto textStyle = static_cast<uint8_t> (s.textStyle);

    float x = 0.0f, y = 0.0f, size = 1.0f, bandTop = 0.0f, bandSize = 1.0f;
    if (labelled && flat)
    {
        // x + size / 2 is 0.5 in each layout, and the pointer code below relies on it. A label
        // only moves the centre up, from 0.5 to 0.4.
        x = 0.2f, y = 0.1f, size = 0.6f, bandTop = 0.1f, bandSize = 0.6f;
    }
    else if (labelled)
    {
        x = 0.1f, y = 0.0f, size = 0.8f, bandTop = 0.0f, bandSize = 0.8f;
    }

    // Snaps to one of n evenly spaced positions: with 5 steps, 0.6 becomes round (2.4) / 4 = 0.5.
    // The sign of steps does not count, and below 2 steps the value stays continuous, which also
    // avoids dividing by n - 1 = 0.
    const int n = std::abs (steps);
    if (n >= 2)
        value = static_cast<float> (lroundf (value * static_cast<float> (n - 1))) / static_cast<float> (n - 1);

    if (! flat)
    {
        WriteReliefBevel (relief, x, y, size, size, 0.5f, 0.4f, 0.4f, 0.01f, 0.97f);
        WriteReliefBevel (relief, x + 0.18f * size, y + 0.19f * size, 0.64f * size, 0.64f * size, 0.5f, -0.4f, -0.4f,
                          0.6f, 1.0f);
    }
    WriteColour (main, Grey (s.backgroundLevel));
    WriteRectangle (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    if (! flat)
    {
        WriteColour (main, Grey (s.backgroundLevel));
        WriteEllipse (main, x, y, size, size, 0.0f);
        WriteColour (main, Grey (0.0));
        WriteEllipse (main, x + 0.12f * size, y + 0.12f * size, 0.76f * size, 0.76f * size, 0.0f);
    }

    WriteMeterRect (meter, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    const float k1 = flat ? 0.35f : 0.4f;
    const float k2 = flat ? 0.44f : 0.49f;
    WriteMeterSweep (meter, x + 0.5f * size, y + 0.5f * size, k1 * size, k2 * size, 0);

    if (flat)
    {
        WriteColour (main, Grey (s.accentLevel));
        WriteEllipse (main, x + 0.1f * size, y + 0.1f * size, 0.8f * size, 0.8f * size, 0.05f * size);
        WriteColour (main, Grey (s.backgroundLevel + 1.0));
        WritePieSegment (main, x + 0.06f * size, y + 0.06f * size, 0.88f * size, 0.88f * size, 3.2f * Pi, 2.8f * Pi,
                         0.8f);
    }
    else
    {
        WriteColour (main, Grey (s.backgroundLevel));
        WriteEllipse (main, x + 0.2f * size, y + 0.2f * size, 0.6f * size, 0.6f * size, 0.0f);
    }

    // The snapped value drives the pointer: 0 gives 0.7 Pi, which with y pointing down is the
    // lower left.
    const float phi = ArcStart + ArcSweep * value - 0.5f * Pi;
    const float cy = y + 0.5f * size;
    if (flat)
    {
        if (highlighted)
        {
            WriteColour (main, Grey (s.accentLevel));
            WriteLine (main, 0.5f + 0.525f * size * std::cos (phi), cy + 0.525f * size * std::sin (phi),
                       0.5f + 0.375f * size * std::cos (phi), cy + 0.375f * size * std::sin (phi), 0.04f);
        }
    }
    else
    {
        WriteColour (main, Grey (s.textLevel));
        WriteLine (main, 0.5f + 0.4f * size * std::cos (phi), cy + 0.4f * size * std::sin (phi),
                   0.5f + 0.32f * size * std::cos (phi), cy + 0.32f * size * std::sin (phi), 0.05f);
    }

    if (labelled)
    {
        WriteColour (main, Grey (s.textLevel));
        WriteText (main, label, 1, textStyle, 0.0f, flat ? 0.65f : 0.75f, 1.0f, 0.25f);
    }
    // The value is written over the knob only while highlighted, in the middle half of the band:
    // 0.25 to 0.55 for a flat knob with a label. Without valueText it is the snapped value in
    // percent, so 0.5 reads 50 and agrees with the pointer.
    if (highlighted)
    {
        WriteColour (main, Grey (s.valueLevel));
        if (valueText != nullptr)
            WriteText (main, valueText, 2, textStyle, 0.1f, bandTop + 0.25f * bandSize, 0.8f, 0.5f * bandSize);
        else
            WriteText (main, std::to_string (lroundf (value * 100.0f)).c_str(), 1, textStyle, 0.1f,
                       bandTop + 0.25f * bandSize, 0.8f, 0.5f * bandSize);
    }
}

// raised changes only the relief, and only outside the flat look; main and meter are the same for
// both states.
void SecretTexture::DrawRoundSwitch (bool raised, const Style* style)
{
    const Style& s = StyleOf (style);
    WriteMeterRect (planes[2], 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    WriteColour (planes[0], Grey (0.35));
    WriteEllipse (planes[0], 0.05f, 0.05f, 0.9f, 0.9f, 0.0f);
    WriteColour (planes[1], Grey (0.1));
    WriteRectangle (planes[1], 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    // The raised cap goes over the ground, so that a raised switch looks raised.
    if (raised && s.flatLook == 0)
    {
        WriteReliefBevel (planes[1], 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f);
        WriteColour (planes[1], Grey (0.2));
        WriteEllipse (planes[1], 0.2f, 0.2f, 0.6f, 0.6f, 0.0f);
    }
    WriteMeterSweep (planes[2], 0.5f, 0.5f, 0.15f, 0.35f, 0);
}

// code is a character that selects the drawing. A space and '4' make a round button without a
// glyph and return early; the others share a round face and then add their glyph in the switch.
// state alters nothing but the relief.
void SecretTexture::DrawGlyphButton (int code, bool state, int level, const Style* style)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    auto& relief = planes[1];
    auto& meter = planes[2];
    const bool flat = s.flatLook != 0;

    if (code == ' ' || code == '4')
    {
        WriteReliefBevel (relief, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.8f, 0.8f, 0.0f, 1.0f);
        WriteColour (main, Grey (s.backgroundLevel));
        WriteRectangle (main, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        WriteMeterRect (meter, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        if (state)
        {
            WriteReliefBevel (relief, 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.3f, 0.3f, 0.2f, 0.5f);
            WriteColour (relief, Grey (0.4));
            WriteRoundedRect (relief, 0.28f, 0.28f, 0.44f, 0.44f, 0.5f, 0.0f);
            WriteReliefRings (relief, 0.28f, 0.28f, 0.44f, 0.44f, 0.5f, 0.2f);
        }
        else
        {
            WriteReliefBevel (relief, 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.3f, 0.3f, 0.2f, 1.0f);
            WriteReliefRings (relief, 0.28f, 0.28f, 0.44f, 0.44f, 0.5f, 1.0f);
        }
        if (flat)
        {
            WriteColour (main, Grey (s.accentLevel));
            WriteEllipse (main, 0.15f, 0.15f, 0.7f, 0.7f, 0.03f);
            WriteColour (main, Grey (s.backgroundLevel + 0.1));
            WriteRoundedRect (main, 0.33f, 0.33f, 0.34f, 0.34f, 0.1f, 0.0f);
        }
        else
        {
            WriteColour (main, Grey (0.0));
            WriteRoundedRect (main, 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.05f);
            WriteColour (main, Grey (0.15));
            WriteRoundedRect (main, 0.24f, 0.24f, 0.52f, 0.52f, 0.5f, 0.0f);
            WriteColour (main, Grey (s.accentLevel));
            WriteRoundedRect (main, 0.28f, 0.28f, 0.44f, 0.44f, 0.5f, 0.0f);
        }
        if (code == '4')
        {
            WriteMeterSweep (meter, 0.5f, 0.5f, 0.375f, 0.5f, 4);
        }
        else if (flat)
        {
            WriteMeterSweep (meter, 0.5f, 0.5f, 0.32f, 0.375f, 1);
            // level is used in this case alone: it sets the meter value over the square face drawn
            // above.
            WriteMeterRect (meter, 0.34f, 0.34f, 0.32f, 0.32f, static_cast<float> (level));
        }
        else
        {
            WriteMeterSweep (meter, 0.5f, 0.5f, 0.31f, 0.385f, 1);
        }
        return;
    }

    const bool hash = code == '#';
    if (! hash)
    {
        WriteMeterRect (meter, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        if (! flat)
        {
            WriteColour (main, Grey (s.backgroundLevel));
            WriteEllipse (main, 0.1f, 0.1f, 0.8f, 0.8f, 0.0f);
            if (state)
            {
                WriteColour (relief, Grey (0.0));
                WriteEllipse (relief, 0.22f, 0.22f, 0.56f, 0.56f, 0.0f);
                WriteReliefRings (relief, 0.22f, 0.22f, 0.56f, 0.56f, 0.5f, 0.2f);
            }
            else
            {
                WriteReliefBevel (relief, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.7f);
                WriteReliefRings (relief, 0.22f, 0.22f, 0.56f, 0.56f, 0.5f, 0.65f);
            }
            WriteColour (main, Grey (0.3));
            WriteEllipse (main, 0.19f, 0.19f, 0.62f, 0.62f, 0.0f);
        }
    }
    WriteColour (main, Grey (0.0));
    if (! hash && ! flat)
        WriteRoundedRect (main, 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.05f);
    WriteColour (main, Grey (0.3));
    WriteRoundedRect (main, 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);
    if (! hash && flat)
    {
        WriteColour (main, Grey (0.2));
        WriteEllipse (main, 0.2f, 0.2f, 0.6f, 0.6f, 0.01f);
    }
    WriteColour (main, Grey (0.0));

    const uint32_t reliefGrey = Grey (state ? 0.0 : 0.5);
    switch (code)
    {
        case '#':
            WriteColour (main, Grey (s.backgroundLevel + 0.05));
            WriteRoundedRect (main, 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);
            WriteColour (meter, Grey (0.5));
            WriteEllipse (meter, 0.2f, 0.2f, 0.6f, 0.6f, 0.0f);
            break;
        case '>':
        {
            // One closed list, the last point repeating the first, serves all three planes so that
            // colour, relief and meter coincide.
            const PointList triangle { { 0.41f, 0.33f }, { 0.41f, 0.68f }, { 0.69f, 0.5f }, { 0.41f, 0.33f } };
            WritePolyline (meter, triangle, Grey (0.5), 0.0f);
            WritePolyline (main, triangle, Grey (0.2), 0.0f);
            WritePolyline (relief, triangle, reliefGrey, 0.0f);
            break;
        }
        case 'O':
            WriteColour (meter, Grey (0.5));
            WriteEllipse (meter, 0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
            WriteColour (main, Grey (0.2));
            WriteEllipse (main, 0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
            WriteColour (relief, reliefGrey);
            WriteEllipse (relief, 0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
            break;
        case 'S':
            break;
        default:
        {
            const char glyph[2] { static_cast<char> (code), 0 };
            WriteText (main, glyph, 1, 1, 0.25f, 0.25f, 0.5f, 0.5f);
            break;
        }
    }
}

void SecretTexture::DrawToggle (bool on, const Style* style)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    auto& relief = planes[1];
    auto& meter = planes[2];
    if (s.flatLook != 0)
    {
        WriteColour (main, Grey (s.backgroundLevel + 0.15));
        WriteRoundedRect (main, 0.02f, 0.05f, 0.96f, 0.9f, 0.1f, 0.0f);
        WriteColour (main, Grey (0.1));
        WriteRoundedRect (main, 0.02f, 0.05f, 0.96f, 0.9f, 0.1f, 0.05f);
        WriteMeterRect (meter, 0.02f, 0.05f, 0.96f, 0.9f, 0.0f);
        // The band is centred on half height (0.473 + 0.054 / 2 = 0.5), and the white line for on
        // uses the same numbers to cover it exactly.
        WriteMeterRect (meter, 0.02f, 0.473f, 0.96f, 0.054f, 1.0f);
        if (on)
        {
            WriteColour (main, Grey (1.0));
            WriteRectangle (main, 0.02f, 0.473f, 0.96f, 0.054f, 0.0f);
        }
        return;
    }
    WriteReliefBevel (relief, 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f, 0.3f, 0.0f, 1.0f);
    WriteReliefBevel (relief, 0.0f, 0.0625f, 1.0f, 0.875f, 0.1f, 0.0f, 0.7f, 1.0f, 0.0f);
    WriteReliefRings (relief, 0.0f, 1.0f / 3.0f, 1.0f, 1.0f / 3.0f, 0.0f, 0.2f);
    WriteColour (main, Grey (s.backgroundLevel + 0.1));
    WriteRoundedRect (main, 0.02f, 0.0f, 0.96f, 1.0f, 0.1f, 0.0f);
    WriteColour (main, Grey (s.backgroundLevel));
    WriteRectangle (main, 0.02f, 0.9f, 0.96f, 0.1f, 0.0f);
    WriteMeterRect (meter, 0.02f, 0.05f, 0.96f, 0.88f, 1.0f);
    WriteColour (main, Grey (on ? 1.0 : 0.05));
    WriteRectangle (main, 0.0f, 0.47f, 1.0f, 0.06f, 0.0f);
}

void SecretTexture::DrawPlainTile()
{
    WriteColour (planes[0], Grey (0.4));
    WriteRectangle (planes[0], 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    WriteMeterRect (planes[2], 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}

// Uses the colour last set on plane 0. A null path becomes an empty string because std::string
// must not be built from null.
void SecretTexture::DrawPath (const char* svgPath, float x, float y, float w, float h)
{
    WritePath (planes[0], x, y, w, h, svgPath != nullptr ? std::string (svgPath) : std::string());
}

void SecretTexture::DrawBuiltInShape (int shape, float x, float y, float w, float h, float, float, float level)
{
    WriteColour (planes[0], Grey (level));
    WritePath (planes[0], x, y, w, h, BuiltInShapePath (shape));
}

void SecretTexture::DrawArrowButton (bool flat, float x, float y, float w, float h, float a, float b)
{
    if (flat)
    {
        WriteColour (planes[0], Grey (0.55));
        WriteRoundedRect (planes[0], x, y + 0.02f * h, w, h, 0.05f, 0.0f);
    }
    else
    {
        WriteReliefBevel (planes[1], x, y + 0.02f * h, w, h, 0.05f, 0.9f, 0.9f, 1.0f, 0.0f);
    }
    const std::pair<float, float> p1 { x + 0.5f * w, y + b * h };
    const std::pair<float, float> p2 { x + (1.0f - a) * w, y + (1.0f - b) * h };
    const std::pair<float, float> p3 { x + a * w, y + (1.0f - b) * h };
    WritePolyline (planes[0], { p1, p2, p3, p1 }, Grey (0.25), 0.0f);
}

void SecretTexture::DrawCaptionTile (const std::string& text)
{
    WriteColour (planes[0], Grey (0.35));
    WriteRoundedRect (planes[0], 0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    WriteColour (planes[0], Grey (0.1));
    WriteText (planes[0], text.c_str(), 2, 1, 0.0f, 0.0f, 1.0f, 1.0f);
}

void SecretTexture::DrawLabelTile (const std::string& text, const Style* style)
{
    const Style& s = StyleOf (style);
    Clear();
    WriteColour (planes[0], OpaqueGrey (38));
    WriteRoundedRect (planes[0], 0.0f, 0.0f, 1.0f, 1.0f, 0.15f, 0.0f);
    WriteColour (planes[0], Grey (s.textLevel));
    WriteText (planes[0], text.c_str(), 1, 1, 0.05f, 0.15f, 0.9f, 0.7f);
}

void SecretTexture::DrawSocket (bool highlighted, int variant, const Style* style)
{
    const Style& s = StyleOf (style);
    auto& main = planes[0];
    // An output is a ring with a bright rim; a cabled knob keeps its knob's dark face around the plug hole.
    const double rim = variant == 1 ? s.textLevel : s.accentLevel;
    // Disc, rim and hole are stacked in this order, and the near-black hole covers the middle.
    // highlighted brightens the rim alone, by 0.15.
    WriteColour (main, Grey (s.backgroundLevel - 0.05));
    WriteEllipse (main, 0.1f, 0.1f, 0.8f, 0.8f, 0.0f);
    WriteColour (main, Grey (rim + (highlighted ? 0.15 : 0.0)));
    WriteEllipse (main, 0.1f, 0.1f, 0.8f, 0.8f, 0.05f);
    WriteMeterSweep (planes[2], 0.5f, 0.5f, 0.36f, 0.4f, 0);
    WriteColour (main, OpaqueGrey (10));
    WriteEllipse (main, 0.32f, 0.32f, 0.36f, 0.36f, 0.0f);
    WriteReliefRings (planes[1], 0.1f, 0.1f, 0.8f, 0.8f, 1.0f, 0.2f);
}

// The order is hue, value, saturation, not the usual hue, saturation, value, and all three are
// floats, so swapped arguments would compile unnoticed. Replaces whatever the texture held.
void SecretTexture::DrawColourPicker (float hue, float value, float saturation)
{
    Clear();
    WriteColourPicker (planes[0], hue, value, saturation);
}

// Draws in the colour last set on plane 0, unlike DrawRectangleIn, which sets its own and leaves
// it in force for later calls.
void SecretTexture::DrawRectangle (float x, float y, float w, float h, float thickness)
{
    WriteRectangle (planes[0], x, y, w, h, thickness);
}

void SecretTexture::DrawRectangleIn (uint32_t colour, float x, float y, float w, float h, float thickness)
{
    WriteColour (planes[0], colour);
    WriteRectangle (planes[0], x, y, w, h, thickness);
}

void SecretTexture::DrawMeterRect (float x, float y, float w, float h, float level)
{
    WriteMeterRect (planes[0], x, y, w, h, level);
}

void SecretTexture::DrawRoundedRect (float x, float y, float w, float h, float corner, float thickness)
{
    WriteRoundedRect (planes[0], x, y, w, h, corner, thickness);
}

void SecretTexture::DrawRoundedRectIn (uint32_t colour, float x, float y, float w, float h, float corner,
                                       float thickness)
{
    WriteColour (planes[0], colour);
    WriteRoundedRect (planes[0], x, y, w, h, corner, thickness);
}

void SecretTexture::DrawEllipseIn (uint32_t colour, float x, float y, float w, float h, float thickness)
{
    WriteColour (planes[0], colour);
    WriteEllipse (planes[0], x, y, w, h, thickness);
}

void SecretTexture::DrawEllipse (float x, float y, float w, float h, float thickness)
{
    WriteEllipse (planes[0], x, y, w, h, thickness);
}

void SecretTexture::DrawPlaneRectangle (int plane, uint32_t colour, float x, float y, float w, float h,
                                        float thickness)
{
    WriteColour (Plane (plane), colour);
    WriteRectangle (Plane (plane), x, y, w, h, thickness);
}

void SecretTexture::DrawPlaneMeterRect (int plane, float x, float y, float w, float h, float level)
{
    WriteMeterRect (Plane (plane), x, y, w, h, level);
}

void SecretTexture::DrawPlaneRoundedRect (int plane, uint32_t colour, float x, float y, float w, float h,
                                          float corner, float thickness)
{
    WriteColour (Plane (plane), colour);
    WriteRoundedRect (Plane (plane), x, y, w, h, corner, thickness);
}

void SecretTexture::DrawPlaneEllipse (int plane, uint32_t colour, float x, float y, float w, float h,
                                      float thickness)
{
    WriteColour (Plane (plane), colour);
    WriteEllipse (Plane (plane), x, y, w, h, thickness);
}

void SecretTexture::DrawPlaneMeterEllipse (int plane, float x, float y, float w, float h, float level)
{
    WriteMeterEllipse (Plane (plane), x, y, w, h, level);
}

// maxLines is cut to a byte, here and in the other text methods, so it has to stay within 0 to
// 255.
void SecretTexture::DrawTextInFont (const std::string& text, int maxLines, const std::string& fontName,
                                    TextureRect box, float level)
{
    WriteColour (planes[0], Grey (level));
    WriteFontText (planes[0], text.c_str(), static_cast<uint8_t> (maxLines), fontName.c_str(), box.x, box.y, box.w,
                   box.h);
}

void SecretTexture::DrawText (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h)
{
    WriteText (planes[0], text, static_cast<uint8_t> (maxLines), static_cast<uint8_t> (fontStyle), x, y, w, h);
}

// Returns before the colour record on null, so the current colour stays as it was.
void SecretTexture::DrawTextIn (const char* text, uint32_t colour, float x, float y, float w, float h)
{
    if (text == nullptr)
        return;
    WriteColour (planes[0], colour);
    WriteText (planes[0], text, 1, 0, x, y, w, h);
}

void SecretTexture::DrawTextLeft (const char* text, int maxLines, int fontStyle, float x, float y, float w, float h)
{
    WriteTextLeft (planes[0], text, static_cast<uint8_t> (maxLines), static_cast<uint8_t> (fontStyle), x, y, w, h);
}

void SecretTexture::DrawLineIn (uint32_t colour, float x1, float y1, float x2, float y2, float thickness)
{
    WriteColour (planes[0], colour);
    WriteLine (planes[0], x1, y1, x2, y2, thickness);
}

void SecretTexture::DrawLine (float x1, float y1, float x2, float y2, float thickness)
{
    WriteLine (planes[0], x1, y1, x2, y2, thickness);
}

// Takes no colour: it relies on the one set before in the same plane, by SetPlaneColour or by a
// drawing method that writes a colour.
void SecretTexture::DrawPlaneLine (int plane, float x1, float y1, float x2, float y2, float thickness)
{
    WriteLine (Plane (plane), x1, y1, x2, y2, thickness);
}

void SecretTexture::DrawPlaneDots (int plane, const float* values, int count, float x, float y, float w, float h,
                                   float reserved)
{
    WriteDots (Plane (plane), values, count, x, y, w, h, reserved);
}

void SecretTexture::DrawDots (const float* values, int count, float x, float y, float w, float h, float reserved)
{
    WriteDots (planes[0], values, count, x, y, w, h, reserved);
}

// strideBytes counts bytes from row to row, not pixels.
void SecretTexture::DrawImage (const void* pixels, int strideBytes, int, int, int w, int h)
{
    WriteImage (planes[0], pixels, strideBytes, w, h);
}

void SecretTexture::DrawKeyboardShading (int first, int second, float low, float high)
{
    WriteKeyboardShading (planes[0], first, second, low, high);
}

void SecretTexture::DrawPlaneKeyboardShading (int plane, int first, int second, float low, float high)
{
    WriteKeyboardShading (Plane (plane), first, second, low, high);
}

// Goes to the meter plane, which RenderBatch queues for layered textures but not for image
// surfaces.
void SecretTexture::DrawMeterSweep (float cx, float cy, float inner, float outer, uint8_t mode)
{
    WriteMeterSweep (planes[2], cx, cy, inner, outer, mode);
}

void SecretTexture::DrawTriangle (float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour)
{
    WriteTriangle (planes[0], x1, y1, x2, y2, x3, y3, colour);
}

void SecretTexture::DrawPlaneTriangle (int plane, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                                       float y3)
{
    WriteTriangle (Plane (plane), x1, y1, x2, y2, x3, y3, colour);
}

void SecretTexture::DrawPlaneText (int plane, const char* text, int maxLines, int fontStyle, float x, float y,
                                   float w, float h)
{
    WriteText (Plane (plane), text, static_cast<uint8_t> (maxLines), static_cast<uint8_t> (fontStyle), x, y, w, h);
}

void SecretTexture::DrawReliefBevelEven (float x, float y, float w, float h, float corner, float slope, float low,
                                         float high)
{
    WriteReliefBevelEven (planes[1], x, y, w, h, corner, slope, low, high);
}

// low above high turns the ramp round, as DrawButton does for its sunken field without text.
void SecretTexture::DrawReliefBevel (float x, float y, float w, float h, float corner, float slopeX, float slopeY,
                                     float low, float high)
{
    WriteReliefBevel (planes[1], x, y, w, h, corner, slopeX, slopeY, low, high);
}

void SecretTexture::DrawReliefPill (float x, float y, float w, float h, float slope, float low, float high)
{
    WriteReliefPill (planes[1], x, y, w, h, slope, low, high);
}

// The colour travels with the call instead of coming from SetColour. A closed outline needs its
// first point repeated at the end, as in DrawArrowButton.
void SecretTexture::DrawPolyline (const PointList& points, uint32_t colour, float thickness)
{
    WritePolyline (planes[0], points, colour, thickness);
}

void SecretTexture::DrawPlanePolyline (int plane, const PointList& points, uint32_t colour, float thickness)
{
    WritePolyline (Plane (plane), points, colour, thickness);
}

// Like the other relief methods it writes to plane 1, which RenderBatch::Upload does not replay
// when flat is set.
void SecretTexture::DrawReliefRings (float x, float y, float w, float h, float style, float level)
{
    WriteReliefRings (planes[1], x, y, w, h, style, level);
}
