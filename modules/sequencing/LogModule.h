#pragma once

#include "modules/framework/SkelmorModule.h"
#include "ui/render/GlyphAtlas.h"

#include <cstdint>
#include <string_view>

// The newest lines of the interface log, drawn in capitals (space to "Z") of the module font's own glyphs inside
// the keyboard panel; a line longer than the panel is cut at its edge. Characters are taken from the log queue only while the view is drawn, into a buffer kept below 9999 bytes
// by dropping the lines that have scrolled out of view.
class LogModule final : public SkelmorModule
{
public:
    static constexpr int32_t lineCount = 7;
    static constexpr int32_t bufferSize = 10000;
    static constexpr int32_t readLimit = bufferSize - 1;
    static constexpr char firstGlyph = ' ';
    static constexpr char lastGlyph = 'Z';
    static constexpr int32_t glyphCount = lastGlyph - firstGlyph + 1;

    struct Lines
    {
        // Oldest first, at most lineCount; they view the buffer until the next change.
        std::string_view lines[lineCount];
        int32_t count = 0;
    };

    explicit LogModule (ModuleAPI& moduleApi);

    void Render (const Sprite& area, const MouseState& mouse, RenderLoop& loop) override;

    // Takes characters from the log queue while the buffer holds fewer than 9999.
    void TakeLogText();
    // The last lines of the text; the final line feed opens no empty line.
    Lines LastLines() const;
    // Drops everything before the oldest of the last lines.
    void DropUnseenText();
    std::string_view Text() const { return { text, (size_t) length }; }
    // The glyph index a character is drawn with (lower case as upper case), or -1 for a gap.
    static int32_t GlyphIndex (char c);
    int32_t FrameCount() const { return frameCounter; }

private:
    GlyphAtlas atlas;
    Texture* glyphs[glyphCount] {};
    Texture* background = nullptr;
    char text[bufferSize];
    int32_t length = 0;
    int32_t frameCounter = 0;
};
