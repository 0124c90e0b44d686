#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class Texture;
struct Style;

// The printable ASCII glyphs (32 to 126) of one of the renderer's text styles, measured in the typeface itself and
// given in units of the font's height (its ascent plus its descent), and the layout of text in them. Each glyph
// gets a texture cell of its own size: the font's whole height, and wide enough for both its advance and its ink,
// so nothing of a glyph is squeezed or cut and no box is drawn behind it.
class GlyphAtlas
{
public:
    static constexpr int firstCode = 32;
    static constexpr int lastCode = 126;

    // fontStyle as the texture text records take it: 0 the module font, 1 the default font. A null style is the
    // default one.
    GlyphAtlas (const Style* style, int fontStyle);

    struct Metrics
    {
        float advance = 0.0f;
        // The ink's box from the glyph's origin on the baseline, x to the right and y down from the ascent's top.
        juce::Rectangle<float> ink;
        // The texture cell, from the origin's left.
        float cellLeft = 0.0f;
        float cellWidth = 0.0f;
    };

    // Zero metrics for a code outside the set.
    const Metrics& Of (char c) const;
    float Ascent() const { return ascent; }
    const juce::Font& Font() const { return font; }

    // Draws the glyph into a texture that will be placed over its cell: the font filling the cell's height, the
    // origin at the cell's own place, in the texture's current colour and nothing else.
    void DrawGlyph (Texture& texture, char c) const;

    struct Placed
    {
        char c = 0;
        // Of the glyph's origin, from the line's left.
        float x = 0.0f;
        int32_t line = 0;
    };

    struct Lines
    {
        std::vector<Placed> glyphs;
        int32_t count = 0;
    };

    // Lays the text out in lines of one font height: a newline starts a line, a word that would pass the width moves
    // to the next one and a word wider than the whole width is broken where it reaches it. Spaces take their advance
    // and are not listed; codes outside the set are skipped.
    Lines Layout (std::string_view text, float width) const;

private:
    juce::Font font;
    int fontStyle;
    float ascent = 0.0f;
    std::array<Metrics, lastCode - firstCode + 1> metrics;
};
