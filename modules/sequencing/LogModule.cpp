/*
 * Takes characters from the interface's log queue into a flat buffer and draws the last seven
 * lines of it as textured glyph cells. The glyph textures are made once in the constructor; each
 * Render then takes new text, finds the last lines, draws them against the bottom of the panel and
 * drops what lies before them. The line views point into the buffer, so the dropping has to come
 * after the drawing.
 */
#include "modules/sequencing/LogModule.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

LogModule::LogModule (ModuleAPI& moduleApi) : SkelmorModule (moduleApi), atlas (moduleApi.GetStyle(), 0)
{
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->DrawRectangleIn (0xff000000u, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    for (int32_t i = 0; i < glyphCount; ++i)
    {
        glyphs[i] = api->CreateTexture (1);
        if (glyphs[i] == nullptr)
            continue;
        glyphs[i]->SetColour (0xffe6e6e6u);
        atlas.DrawGlyph (*glyphs[i], (char) (firstGlyph + i));
    }
    // The first view shows the whole character set.
    for (char c = firstGlyph; c <= lastGlyph; ++c)
        text[length++] = c;
    // The last of the six line feeds only ends its line, so LastLines finds the character set and
    // five empty lines, and the set starts on the second row.
    for (int32_t i = 0; i < 6; ++i)
        text[length++] = '\n';
}

int32_t LogModule::GlyphIndex (char c)
{
    const char folded = c >= 'a' && c <= 'z' ? (char) (c - 'a' + 'A') : c;
    return folded >= firstGlyph && folded <= lastGlyph ? folded - firstGlyph : -1;
}

void LogModule::TakeLogText()
{
    char c = 0;
    while (length < readLimit && api->ReadLogCharacter (c))
        text[length++] = c;
}

LogModule::Lines LogModule::LastLines() const
{
    Lines found;
    if (length == 0)
        return found;
    int32_t end = text[length - 1] == '\n' ? length - 1 : length;
    std::string_view backwards[lineCount];
    int32_t count = 0;
    while (count < lineCount)
    {
        // Walks back to just after the previous line feed. For "A\nB\n" end is 3 and start stops
        // at 2, giving "B"; then end becomes 1 and gives "A".
        int32_t start = end;
        while (start > 0 && text[start - 1] != '\n')
            --start;
        backwards[count++] = std::string_view (text + start, (size_t) (end - start));
        if (start == 0)
            break;
        end = start - 1;
    }
    for (int32_t i = 0; i < count; ++i)
        found.lines[i] = backwards[count - 1 - i];
    found.count = count;
    return found;
}

void LogModule::DropUnseenText()
{
    const Lines shown = LastLines();
    if (shown.count == 0)
        return;
    const auto oldest = (int32_t) (shown.lines[0].data() - text);
    // The two ranges can overlap, hence memmove; the views in shown no longer match the text
    // afterwards.
    std::memmove (text, text + oldest, (size_t) (length - oldest));
    length -= oldest;
}

void LogModule::Render (const Sprite& area, const MouseState&, RenderLoop& loop)
{
    QueueTextured (loop, area, background);
    TakeLogText();
    const Lines shown = LastLines();
    // Whole pixels draw the glyphs at the font's own size.
    const float lineHeight = std::floor (area.h / (float) lineCount);
    const int32_t firstRow = lineCount - shown.count;
    // A panel less than seven pixels high gives a line height of 0 and draws no text, yet the log
    // is still taken and trimmed.
    for (int32_t l = 0; l < shown.count && lineHeight >= 1.0f; ++l)
    {
        float x = 0.0f;
        for (const char c : shown.lines[l])
        {
            const int32_t glyph = GlyphIndex (c);
            const char drawn = glyph >= 0 ? (char) (firstGlyph + glyph) : ' ';
            const auto& m = atlas.Of (drawn);
            if ((x + m.advance) * lineHeight > area.w)
                break;
            if (drawn != ' ')
            {
                Sprite cell = area;
                cell.x = area.x + (x + m.cellLeft) * lineHeight;
                cell.y = area.y + (float) (firstRow + l) * lineHeight;
                cell.w = m.cellWidth * lineHeight;
                cell.h = lineHeight;
                QueueTextured (loop, cell, glyphs[glyph]);
            }
            x += m.advance;
        }
    }
    DropUnseenText();
    ++frameCounter;
}
