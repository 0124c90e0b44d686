#include "ui/render/GlyphAtlas.h"

#include "ui/render/FontCache.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>

namespace
{
    // Measured at a large size: the typefaces are outlines drawn unhinted, so their metrics scale exactly.
    constexpr float measuredHeight = 100.0f;
    // Room either side of the ink for its smoothed edge.
    constexpr float edgeMargin = 0.05f;

    bool InSet (char c)
    {
        return c >= GlyphAtlas::firstCode && c <= GlyphAtlas::lastCode;
    }
}

GlyphAtlas::GlyphAtlas (const Style* style, int textStyle) : fontStyle (textStyle)
{
    FontCache fonts (style != nullptr ? *style : Style());
    font = textStyle == 1 ? fonts.defaultBase : fonts.moduleBase;
    const auto measured = font.withHeight (measuredHeight);
    ascent = measured.getAscent() / measuredHeight;

    for (int code = firstCode; code <= lastCode; ++code)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (measured, juce::String::charToString (static_cast<juce::juce_wchar> (code)), 0.0f, 0.0f);
        auto& m = metrics[static_cast<size_t> (code - firstCode)];
        if (glyphs.getNumGlyphs() == 0)
            continue;
        const auto& glyph = glyphs.getGlyph (0);
        m.advance = glyph.getRight() / measuredHeight;
        juce::Path outline;
        glyph.createPath (outline);
        if (! outline.isEmpty())
            m.ink = outline.getBounds().translated (0.0f, measured.getAscent()) / measuredHeight;
        const float left = std::min (0.0f, m.ink.getX()) - edgeMargin;
        const float right = std::max (m.advance, m.ink.getRight()) + edgeMargin;
        m.cellLeft = left;
        m.cellWidth = right - left;
    }
}

const GlyphAtlas::Metrics& GlyphAtlas::Of (char c) const
{
    static const Metrics none;
    return InSet (c) ? metrics[static_cast<size_t> (c - firstCode)] : none;
}

void GlyphAtlas::DrawGlyph (Texture& texture, char c) const
{
    const auto& m = Of (c);
    if (m.cellWidth <= 0.0f)
        return;
    // A text record fills four fifths of its box's height with the font and centres the advance in it: a box a
    // quarter taller than the cell, centred on the glyph's advance and far wider than it, puts the font's whole
    // height on the cell and the origin at its place.
    const float centre = (m.advance / 2.0f - m.cellLeft) / m.cellWidth;
    const float half = 1.0f / m.cellWidth;
    const char text[2] = { c, 0 };
    texture.DrawText (text, 1, fontStyle, centre - half, -0.125f, 2.0f * half, 1.25f);
}

GlyphAtlas::Lines GlyphAtlas::Layout (std::string_view text, float width) const
{
    Lines lines;
    float x = 0.0f;
    int32_t line = 0;
    // A line begun by a wrap drops the spaces it was wrapped at.
    bool wrapped = false;

    size_t i = 0;
    while (i < text.size())
    {
        const char c = text[i];
        if (c == '\n')
        {
            ++line;
            x = 0.0f;
            wrapped = false;
            ++i;
            continue;
        }
        if (c == ' ')
        {
            if (! wrapped || x > 0.0f)
                x += Of (' ').advance;
            ++i;
            continue;
        }

        size_t end = i;
        float wordWidth = 0.0f;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n')
            wordWidth += Of (text[end++]).advance;
        if (x > 0.0f && x + wordWidth > width)
        {
            ++line;
            x = 0.0f;
            wrapped = true;
        }
        for (; i < end; ++i)
        {
            const auto& m = Of (text[i]);
            if (m.advance <= 0.0f)
                continue;
            if (x > 0.0f && x + m.advance > width)
            {
                ++line;
                x = 0.0f;
                wrapped = true;
            }
            lines.glyphs.push_back ({ text[i], x, line });
            x += m.advance;
        }
    }
    lines.count = text.empty() ? 0 : line + 1;
    return lines;
}
