/*
 * Replays recorded drawing commands into JUCE images. Two entry points walk a command buffer:
 * ReplayIntoImage paints the regions into one shared image, ReplayIntoRegionImages gives each
 * region its own. A BeginRegion record selects the place to paint; other records go through
 * ReplayRecord, which measures the record before Paint reads its operands, since the reader checks
 * no bounds itself. Paint then draws through juce::Graphics or writes bytes through PixelArea.
 * ReplayTarget carries the state they share: image, graphics, region and the number of open
 * rotations.
 */
#include "ui/render/TextureRasteriser.h"

#include "ui/render/EmbeddedTypefaces.h"
#include "ui/render/FontCache.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

namespace
{
    constexpr double TwoPi = 2.0 * juce::MathConstants<double>::pi;

    // Planes can arrive from other programs, so operands are kept to ranges that the graphics code handles:
    // fractions and angles within ±64 keep pixel coordinates far below the fixed-point limits of the edge tables
    // (and arcs finite), other values merely finite.
    constexpr float CoordinateLimit = 64.0f;
    constexpr float ValueLimit = 1.0e6f;
    // The polyline's thickness is recorded in pixels, not as a fraction of the region, so it has a
    // wider limit of its own.
    constexpr float PolylineThicknessLimit = 4096.0f;
    // Caps a loop that PaintKnobRelief runs for every pixel inside the knob, so a huge recorded
    // count cannot stall the replay.
    constexpr int32_t DimpleLimit = 256;

    // With limit 64, 100 becomes 64 and -100 becomes -64. NaN and both infinities become 0; the
    // test is needed because std::clamp would hand a NaN through unchanged.
    float Sanitise (float value, float limit)
    {
        return std::isfinite (value) ? std::clamp (value, -limit, limit) : 0.0f;
    }

    // Reads the operands of one record that MeasureRecord has found whole.
    struct Reader
    {
        // Borrowed from the command buffer, not owned. The position names the next unread byte,
        // and nothing here compares it with a length.
        const uint8_t* bytes;
        int position;

        uint8_t Byte() { return bytes[position++]; }

        // The high byte comes first, unlike in U32: the bytes 0x01 0x2C give 300.
        int U16()
        {
            const int value = (bytes[position] << 8) | bytes[position + 1];
            position += 2;
            return value;
        }

        // The low byte comes first: 0x2C 0x01 0x00 0x00 gives 300. Shifting byte by byte makes the
        // result independent of the machine's own byte order.
        uint32_t U32()
        {
            uint32_t value = 0;
            for (int i = 0; i < 4; ++i)
                value |= static_cast<uint32_t> (bytes[position + i]) << (8 * i);
            position += 4;
            return value;
        }

        int32_t I32() { return static_cast<int32_t> (U32()); }

        // Copies the bits into a float without breaking the aliasing rules. The result may be NaN
        // or infinite, so callers pass it through Sanitise.
        float Raw()
        {
            const uint32_t bits = U32();
            float value = 0.0f;
            std::memcpy (&value, &bits, sizeof (value));
            return value;
        }

        float Coordinate() { return Sanitise (Raw(), CoordinateLimit); }
        float Value() { return Sanitise (Raw(), ValueLimit); }

        // Returns a pointer into the buffer itself, valid as long as the buffer is, and moves past
        // the terminating zero. That zero must lie inside the record, or strlen would run on
        // beyond it.
        const char* String()
        {
            const auto* text = reinterpret_cast<const char*> (bytes + position);
            position += static_cast<int> (std::strlen (text)) + 1;
            return text;
        }

        // An operand that is not used must still be stepped over, or the reads after it would
        // start at the wrong byte.
        void Skip (int count) { position += count; }
    };

    // Rounds down for negative values too, so -0.5 gives -1 where a cast would give 0. Converting
    // a double outside int's range is undefined, hence the clamp; NaN and infinities give 0.
    int FloorToInt (double value)
    {
        if (! std::isfinite (value))
            return 0;
        return static_cast<int> (std::clamp (std::floor (value), -1.0e9, 1.0e9));
    }

    // Level as a pixel byte; only the low eight bits are kept, so levels outside 0..1 wrap.
    uint8_t LevelByte (float level)
    {
        if (! std::isfinite (level))
            return 0;
        // Adding 0.5 before the floor rounds to nearest: 0.5 gives 128 and 1.0 gives 255. A level
        // of 1.01 reaches 258 and keeps 258 - 256 = 2. The clamp keeps the conversion to int64_t
        // within its range.
        const double rounded = std::clamp (std::floor (255.0 * level + 0.5), -1.0e15, 1.0e15);
        return static_cast<uint8_t> (static_cast<int64_t> (rounded) & 0xff);
    }

    // Level as an opaque grey, rounded to the nearest byte with ties to even.
    juce::Colour GreyOfLevel (float level)
    {
        // Clamped where LevelByte wraps: a level of 1.01 stays at 255 here. For 0.5 the product is
        // 127.5, and the tie goes to the even 128.
        const auto v = static_cast<uint8_t> (std::nearbyint (std::clamp (255.0f * Sanitise (level, ValueLimit),
                                                                          0.0f, 255.0f)));
        return juce::Colour (v, v, v);
    }

    bool IsArgb (const juce::Image& image)
    {
        return image.getFormat() == juce::Image::ARGB;
    }

    bool IsSingleChannel (const juce::Image& image)
    {
        return image.getFormat() == juce::Image::SingleChannel;
    }

    void FillPath (juce::Graphics& g, const juce::Path& path)
    {
        if (g.isClipEmpty() || path.isEmpty())
            return;
        g.fillPath (path);
    }

    // Direct pixel access to the part of a rectangle that lies inside both the region and the image.
    class PixelArea
    {
    public:
        // The bitmap stays open for the life of this object. The clip is cut to region and image
        // so that pixel pointers stay inside the image's memory, while the origin keeps the uncut
        // corner: an area that starts 3 pixels left of the region reports 3 as its first column.
        // Writing bytes directly bypasses the graphics context, so its colour, clip and rotations
        // have no effect here.
        PixelArea (ReplayTarget& target, juce::Rectangle<int> area)
            : data (target.image, juce::Image::BitmapData::readWrite),
              clip (area.getIntersection (juce::Rectangle<int> (target.x, target.y, target.w, target.h))
                        .getIntersection (target.image.getBounds())),
              origin (area.getPosition())
        {
        }

        // Calls write (column, row, pixel) for every pixel of the area, column and row counted from its origin.
        template <typename Write>
        void ForEach (Write&& write)
        {
            for (int y = clip.getY(); y < clip.getBottom(); ++y)
                for (int x = clip.getX(); x < clip.getRight(); ++x)
                    write (x - origin.x, y - origin.y, data.getPixelPointer (x, y));
        }

        // Hands out one call per row: the row number from the area's origin, a pointer to the
        // first pixel left after clipping, and the count of such pixels. The count is in pixels,
        // so a caller that fills bytes must multiply it by the pixel's size.
        template <typename Write>
        void ForEachRow (Write&& write)
        {
            for (int y = clip.getY(); y < clip.getBottom(); ++y)
                write (y - origin.y, data.getPixelPointer (clip.getX(), y), clip.getWidth());
        }

        int PixelStride() const { return data.pixelStride; }

    private:
        juce::Image::BitmapData data;
        juce::Rectangle<int> clip;
        juce::Point<int> origin;
    };

    juce::Rectangle<int> RegionOf (const ReplayTarget& t)
    {
        return { t.x, t.y, t.w, t.h };
    }

    // The three colour bytes are equal, so their order in memory does not matter. An image that is
    // not ARGB gets one byte, and the alpha is dropped.
    void WriteGrey (uint8_t* pixel, bool argb, uint8_t value, uint8_t alpha)
    {
        if (argb)
        {
            pixel[0] = value;
            pixel[1] = value;
            pixel[2] = value;
            pixel[3] = alpha;
        }
        else
        {
            pixel[0] = value;
        }
    }

    // A text drawn on one line in the box, ending in an ellipsis when too long.
    void DrawLine (juce::Graphics& g, const juce::Font& font, const juce::String& text, juce::Rectangle<float> box,
                   juce::Justification justification)
    {
        g.setFont (font);
        g.drawText (text, box, justification, true);
    }

    // The last argument counts whitespace as well, so a trailing space widens the line; -1 stands
    // for all glyphs from the first one on.
    float LineWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }

    // The words in lines of at most the width, the words left over joined to the last of the allowed lines.
    juce::StringArray WrapWords (const juce::Font& font, const juce::StringArray& words, float width, int allowed)
    {
        // The first word is taken whatever its width. Once the allowed number of lines is reached,
        // the remaining words join the last one without a width test: with two lines allowed and
        // room for one word on each, "a b c" gives "a" and "b c".
        juce::StringArray lines;
        for (const auto& word : words)
        {
            if (lines.isEmpty())
                lines.add (word);
            else if (lines.size() == allowed || LineWidth (font, lines[lines.size() - 1] + " " + word) < width)
                lines.set (lines.size() - 1, lines[lines.size() - 1] + " " + word);
            else
                lines.add (word);
        }
        return lines;
    }

    // The text broken at spaces into the fewest lines, up to maxLines, that fit the box at the font's height or at
    // the box's height shared among them; a line still too wide ends in an ellipsis. JUCE's fitted text is not used:
    // it never sets a font below 8 pixels and so ran a small box's lines over its neighbours'.
    template <typename DrawLineOf>
    void DrawWrapped (DrawLineOf&& drawLine, const juce::Font& font, const juce::String& text,
                      juce::Rectangle<float> box, juce::Justification justification, int maxLines)
    {
        // Runs of spaces collapse, since empty pieces are removed. A text of nothing but spaces
        // leaves no words, hence no lines, and nothing is drawn.
        juce::StringArray words;
        words.addTokens (text, " ", "");
        words.removeEmptyStrings();
        // One word is shortened on one line rather than shrunk.
        const int most = words.size() > 1 ? std::max (1, maxLines) : 1;
        juce::Font lineFont = font;
        juce::StringArray lines;
        for (int count = 1; count <= most; ++count)
        {
            // The font shrinks only when its share of the box demands it. For a font of 12 in a
            // box 20 high, one line keeps 12, two lines get 10 and three get about 6.7.
            lineFont = font.withHeight (std::min (font.getHeight(), box.getHeight() / static_cast<float> (count)));
            lines = WrapWords (lineFont, words, box.getWidth(), count);
            // The first count whose lines are all narrower than the box wins. If none is, the last
            // attempt stands, with the smallest font tried and the most lines allowed.
            bool fits = true;
            for (const auto& line : lines)
                fits = fits && LineWidth (lineFont, line) < box.getWidth();
            if (fits)
                break;
        }

        // The block's height comes from the lines really made, which can be fewer than the count
        // tried, so centring and bottom alignment stay right.
        const float lineHeight = lineFont.getHeight();
        const float height = lineHeight * static_cast<float> (lines.size());
        float top = box.getY();
        if (justification.testFlags (juce::Justification::verticallyCentred))
            top += (box.getHeight() - height) / 2.0f;
        else if (justification.testFlags (juce::Justification::bottom))
            top += box.getHeight() - height;
        // The vertical placement is already in top, so a line keeps only its horizontal flags and
        // is centred within its own strip.
        const juce::Justification lineJustification (justification.getOnlyHorizontalFlags()
                                                     | juce::Justification::verticallyCentred);
        for (int i = 0; i < lines.size(); ++i)
            drawLine (lineFont, lines[i],
                      { box.getX(), top + lineHeight * static_cast<float> (i), box.getWidth(), lineHeight },
                      lineJustification);
    }

    // Digits and dots are the whole test: "12.5" passes and "-3" does not, and neither does a
    // number with a unit behind it. PaintText uses it to decide whether the last word gets a line
    // of its own.
    bool IsNumberText (const juce::String& text)
    {
        return text.containsOnly ("0123456789.");
    }

    // A font name, when there is one, takes precedence over the style number. A null or empty name
    // falls through to the style, and an unknown style ends at the default sans serif.
    juce::Font ChooseFont (ReplayTarget& t, int height, int fontStyle, const char* fontName)
    {
        if (fontName != nullptr && fontName[0] != 0)
        {
            // Font names are Latin-1.
            juce::String name;
            // The cast to uint8_t comes first because char may be signed: 0xE9 has to become
            // character 0xE9, not a negative number widened to a huge one.
            for (const char* c = fontName; *c != 0; ++c)
                name += juce::String::charToString (static_cast<juce::juce_wchar> (static_cast<uint8_t> (*c)));
            return EmbeddedTypefaces::MakeFont (name, static_cast<float> (height));
        }
        switch (fontStyle)
        {
            case 0: return t.fonts.GetModuleFont (height);
            case 1: return t.fonts.GetDefaultFont (height);
            case 2: return EmbeddedTypefaces::MakeFont ("[Logo]", static_cast<float> (height));
            case 3: return EmbeddedTypefaces::MakeFont ("Courier New", static_cast<float> (height));
            default:
                return EmbeddedTypefaces::MakeFont (juce::Font::getDefaultSansSerifFontName(),
                                                    static_cast<float> (height));
        }
    }

    // Fits a text into its box by trying ever smaller layouts. One line is tried at full, 0.9 and
    // 0.8 of the font height. At half height follow one line or a label above its number, two
    // lines split near the middle, two lines split at the first space, and at last DrawWrapped,
    // the one step that heeds maxLines.
    void PaintText (ReplayTarget& t, float x, float y, float w, float h, int maxLines, int fontStyle,
                    const char* fontName, const char* utf8, juce::Justification justification)
    {
        const auto text = juce::String (juce::CharPointer_UTF8 (utf8));
        if (text.isEmpty())
            return;

        auto& g = t.g;
        const float left = static_cast<float> (t.x) + x * static_cast<float> (t.w);
        const float top = static_cast<float> (t.y) + y * static_cast<float> (t.h);
        const float width = w * static_cast<float> (t.w);
        const float height = h * static_cast<float> (t.h);

        // A tall, narrow box reads from bottom to top.
        const bool rotated = height > 3.0f * width;
        juce::Rectangle<float> box { left, top, width, height };
        if (rotated)
        {
            // The transform added last applies first. The text is laid out at the origin, shifted
            // so that its centre lies there, turned a quarter anticlockwise and moved to the
            // middle of the box. A box 10 wide and 40 high is therefore handled as 40 by 10 from
            // here on, and the text's origin lands in the bottom left corner.
            g.saveState();
            g.addTransform (juce::AffineTransform::translation (width / 2.0f, height / 2.0f));
            g.addTransform (juce::AffineTransform::translation (left, top));
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi));
            g.addTransform (juce::AffineTransform::translation (-height / 2.0f, -width / 2.0f));
            box = { 0.0f, 0.0f, height, width };
        }

        // Drawing and the optional list of painted lines go through this one place, DrawWrapped's
        // lines included. The box of a turned line is noted in the turned frame, which is why the
        // flag goes with it.
        const auto line = [&] (const juce::Font& f, const juce::String& s, juce::Rectangle<float> b,
                               juce::Justification j)
        {
            DrawLine (g, f, s, b, j);
            if (t.paintedText != nullptr)
                t.paintedText->push_back ({ s, f, b, rotated });
        };

        // Eight tenths of the box, rounded: a box 20 high asks for a font of 16. For a turned text
        // this is the box's original width.
        const int fontHeight = FloorToInt (0.8 * box.getHeight() + 0.5);
        juce::Font font = ChooseFont (t, fontHeight, fontStyle, fontName);
        const float h0 = font.getHeight();
        const auto fits = [&] (const juce::Font& f, const juce::String& s) { return box.getWidth() > LineWidth (f, s); };

        // Both halves take 60 percent of the height and the lower one starts at 40 percent, so
        // they overlap. In a box 20 high they cover 0 to 12 and 8 to 20. The maximum keeps a
        // negative box from giving a negative height.
        const float halfSize = std::max (box.getHeight() - 0.4f * box.getHeight(), 0.0f);
        const juce::Rectangle<float> upper { box.getX(), box.getY(), box.getWidth(), halfSize };
        const juce::Rectangle<float> lower { box.getX(), box.getY() + 0.4f * box.getHeight(), box.getWidth(), halfSize };
        const auto drawTwoLines = [&] (const juce::Font& f, const juce::String& first, const juce::String& second)
        {
            line (f, first, upper, justification);
            line (f, second, lower, justification);
        };

        if (fits (font, text))
        {
            line (font, text, box, justification);
        }
        else if (const auto f9 = font.withHeight (0.9f * h0); fits (f9, text))
        {
            line (f9, text, box, justification);
        }
        else if (const auto f8 = font.withHeight (0.8f * h0); fits (f8, text))
        {
            line (f8, text, box, justification);
        }
        else
        {
            const auto half = font.withHeight (0.5f * h0);
            g.setFont (half);
            // A turned text does not stay on one line at half size, even where it would fit; it
            // goes on to the splits below.
            if (! rotated && fits (half, text))
            {
                // A trailing number moves to the lower line: "Gain 12.5" becomes "Gain" above
                // "12.5". Other texts that fit stay on one line.
                const int lastSpace = text.lastIndexOfChar (' ');
                if (lastSpace >= 0 && IsNumberText (text.substring (lastSpace + 1)))
                    drawTwoLines (half, text.substring (0, lastSpace), text.substring (lastSpace + 1));
                else
                    line (half, text, box, justification);
            }
            else
            {
                // SplitNearMiddle fills both strings when it succeeds, so they are tested after it
                // in the same condition. The split at the first space is a second chance for texts
                // whose middle split leaves one half too wide.
                juce::String first, second;
                const int firstSpace = text.indexOfChar (' ');
                if (SplitNearMiddle (text, first, second) && fits (half, first) && fits (half, second))
                {
                    drawTwoLines (half, first, second);
                }
                else if (firstSpace >= 0 && fits (half, text.substring (0, firstSpace))
                         && fits (half, text.substring (firstSpace + 1)))
                {
                    drawTwoLines (half, text.substring (0, firstSpace), text.substring (firstSpace + 1));
                }
                else
                {
                    DrawWrapped (line, half, text, box, justification, maxLines);
                }
            }
        }

        // Pairs with the saveState above. Nothing between the two may return early, or the quarter
        // turn would stay in force for the records that follow.
        if (rotated)
            g.restoreState();
    }

    // Magnitude of the second-order low-pass (bilinear, as JUCE's IIR designer makes it) at a frequency.
    double LowPassMagnitude (double cutoff, double q, double frequency, double sampleRate)
    {
        // The tangent makes the digital filter meet the analogue one exactly at the cutoff, where
        // the magnitude equals q; at frequency 0 it is 1. The cutoff must lie between 0 and half
        // the sample rate for n to be positive and finite.
        const double n = 1.0 / std::tan (juce::MathConstants<double>::pi * cutoff / sampleRate);
        const double c1 = 1.0 / (1.0 + n / q + n * n);
        const double b0 = c1, b1 = 2.0 * c1, b2 = c1;
        const double a1 = 2.0 * c1 * (1.0 - n * n), a2 = c1 * (1.0 - n / q + n * n);
        // This is one sample of delay at the given frequency, the inverse of the usual z, so both
        // polynomials are evaluated in rising powers of it.
        const std::complex<double> z = std::polar (1.0, -TwoPi * frequency / sampleRate);
        const auto numerator = b0 + z * (b1 + z * b2);
        const auto denominator = 1.0 + z * (a1 + z * a2);
        return std::abs (numerator / denominator);
    }

    void PaintFilterCurve (ReplayTarget& t, float cutoff, float q)
    {
        constexpr double SampleRate = 44100.0;
        // Written as a negated condition so that a NaN is turned away as well. It keeps the
        // tangent and the division by q in LowPassMagnitude well defined.
        if (! (cutoff > 0.0f && cutoff < SampleRate / 2.0 && q > 0.0f))
            return;
        juce::Path curve;
        // One step is a semitone: k = 26 is about 30.9 Hz, k = 72 is 440 Hz and k = 138 is about
        // 19.9 kHz, still below half the sample rate.
        for (int k = 26; k <= 138; ++k)
        {
            const double frequency = 6.875 * std::pow (2.0, k / 12.0);
            const double magnitude = LowPassMagnitude (cutoff, q, frequency, SampleRate);
            const auto px = static_cast<float> (t.x + t.w * (k - 23) / 120.0);
            // The height is logarithmic: magnitude 1 lies on the middle line, e (about 2.72) on
            // the top edge and 1/e on the bottom edge.
            const auto py = static_cast<float> (t.y + t.h * (0.5 - 0.5 * std::log (magnitude)));
            // A magnitude of 0 has no finite logarithm. As the stroke comes after the loop,
            // returning here leaves the whole curve undrawn rather than a part of it.
            if (! std::isfinite (py))
                return;
            if (k == 26)
                curve.startNewSubPath (px, py);
            else
                curve.lineTo (px, py);
        }
        t.g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered,
                                                     juce::PathStrokeType::rounded));
    }

    // Writes a knob's heights into the first byte of each pixel. The profile is a plateau that
    // falls off steeply, and round dimples are pressed into its rim. Pixels at or beyond 0.9 *
    // edge radii from the centre stay as they were.
    void PaintKnobRelief (ReplayTarget& t, float centreY, float edge, float scale, float rotation, int32_t dimples)
    {
        const double radius = std::floor (std::min (t.w, t.h) / 2.0) * scale;
        if (! (radius > 0.0))
            return;
        const double cx = 0.5 * t.w;
        const double cy = centreY * t.h + 0.5 * t.h * scale;
        const int n = std::clamp (dimples, 0, DimpleLimit);
        PixelArea area (t, RegionOf (t));
        area.ForEach ([&] (int c, int r, uint8_t* pixel)
        {
            const double d = std::hypot ((c - cx) / radius, (r - cy) / radius);
            const double g = std::max (1.0 - 0.99 * d, 0.0);
            if (g <= 0.0 || d >= 0.9 * edge)
                return;
            // The factor 10 makes the flank steep. After clamping, the plateau holds full height
            // out to about 0.63 radii and reaches 0 at about 0.73.
            const double base = (g - 0.2888) * 10.0 + 0.08340544;
            double m = 1.0;
            for (int i = 0; i < n; ++i)
            {
                // Dimples are spread evenly, 4 of them a quarter turn apart, with centres at 0.73
                // radii. One unit of rotation turns them by 0.8 of a circle. With n at 0 the loop
                // body does not run, so there is no division by zero.
                const double a = TwoPi * (0.8 * rotation - static_cast<double> (i) / n);
                const double e = std::hypot (c - (cx + 0.73 * radius * std::cos (a)),
                                             r - (cy + 0.73 * radius * std::sin (a))) / radius;
                // Inside 0.3 radii of a dimple's centre the ceiling m drops from 1 at its rim to 0
                // in the middle. The minimum lets the nearest dimple win where two overlap.
                if (e < 0.3 && d < 0.9)
                    m = std::min (m, e / 0.3);
            }
            const double v = std::clamp (base, 0.0, m);
            const double w = std::min ((1.0 - m * m) * 0.2 + m * m, v);
            // The higher of the stored and the new height is kept, so the knob does not cut into
            // relief drawn earlier. One is then added: the plateau's 127 is stored as 128.
            const int level = std::max<int> (pixel[0], FloorToInt (127.0 * w + 0.5));
            pixel[0] = static_cast<uint8_t> ((level + 1) & 0xff);
        });
    }

    // Paints the part of a ring, from 0.78 to 1 radii, that lies between the start of the sweep
    // and the value. The radius is a fraction of the region's shorter side, so the ring stays
    // round in an oblong region.
    void PaintArcMeter (ReplayTarget& t, float cx, float cy, float r, float value, float level)
    {
        const double radius = r * std::min (t.w, t.h);
        if (! (radius > 0.0))
            return;
        const bool argb = IsArgb (t.image);
        const uint8_t v = LevelByte (level);
        PixelArea area (t, RegionOf (t));
        area.ForEach ([&] (int c, int row, uint8_t* pixel)
        {
            const double dx = (c + 0.5 - cx * t.w) / radius;
            const double dy = (row + 0.5 - cy * t.h) / radius;
            const double d = std::sqrt (dx * dx + dy * dy);
            if (d < 0.78 || d > 1.0)
                return;
            // The turn is 0 straight down and grows clockwise: 0.25 at the left, 0.5 at the top,
            // 0.75 at the right.
            const double turn = (std::atan2 (dx, -dy) + juce::MathConstants<double>::pi) / TwoPi;
            // Stretching the turn leaves a gap at the bottom: u is 0 at a turn of about 0.115 and
            // 1 at about 0.885. The top stays at 0.5, so a value of 0.5 fills the left half.
            const double u = 1.3 * turn - 0.15;
            if (u >= 0.0 && u <= value)
                WriteGrey (pixel, argb, v, 255);
        });
    }

    void WriteHueSwizzled (uint8_t* pixel, int red, int green, int blue)
    {
        // Blue, red, green, alpha: the order in which the image shader of picker surfaces reads its channels.
        pixel[0] = static_cast<uint8_t> (blue);
        pixel[1] = static_cast<uint8_t> (red);
        pixel[2] = static_cast<uint8_t> (green);
        pixel[3] = 255;
    }

    // Draws the picker in zones by distance from the centre, in units of the shorter half side m:
    // a square field of shades cut to a disc of 0.6 m, a plain band out to about 0.71 m, and hues
    // from there to the corners. The squared distance is compared, which saves a root per pixel.
    // Four bytes are written per pixel, so other image formats are refused.
    void PaintColourPicker (ReplayTarget& t, float hue, float valueMark, float saturationMark)
    {
        if (! IsArgb (t.image))
            return;
        constexpr uint8_t Marker = 0x37;
        const double hw = t.w / 2.0, hh = t.h / 2.0;
        const double m = std::min (hw, hh);
        PixelArea area (t, RegionOf (t));
        area.ForEach ([&] (int c, int r, uint8_t* pixel)
        {
            const double dx = c - hw, dy = r - hh;
            const double d2 = dx * dx + dy * dy;
            if (d2 > 0.5 * m * m)
            {
                // Measured from straight down, counted through the right: 0 below the centre, 0.25
                // at the right, and up to 0.5 or -0.5 at the top.
                const double a = std::atan2 (dx, dy) / TwoPi;
                // The mark spans a hundredth of a turn to either side of the hue and ends at about
                // 0.87 m, short of the corners.
                if (std::abs (a - hue) < 0.01 && d2 < 0.75 * m * m)
                {
                    WriteGrey (pixel, true, Marker, 255);
                    return;
                }
                // Wraps the angle into 0 to 1 and scales it to six sectors, with f the place
                // within the sector. The tiny addition keeps rounding from dropping a sector's
                // first angle into the one before.
                const double h6 = (a - std::floor (a)) * 6.0 + 0.00001;
                const double f = h6 - std::floor (h6);
                // The two ramps run between 64 and 255 (0.25 * 255 = 63.75 rounds to 64), matching
                // the constant 64 of the third channel. Neighbouring sectors thus meet in the same
                // colour: the first ends at 255, 255, 64, where the second begins.
                const int rise = static_cast<int> (lroundf (static_cast<float> ((1.0 - 0.75 * (1.0 - f)) * 255.0)));
                const int fall = static_cast<int> (lroundf (static_cast<float> ((1.0 - 0.75 * f) * 255.0)));
                if (h6 < 1.0)
                    WriteHueSwizzled (pixel, 255, rise, 64);
                else if (h6 < 2.0)
                    WriteHueSwizzled (pixel, fall, 255, 64);
                else if (h6 < 3.0)
                    WriteHueSwizzled (pixel, 64, 255, rise);
                else if (h6 < 4.0)
                    WriteHueSwizzled (pixel, 64, fall, 255);
                else if (h6 < 5.0)
                    WriteHueSwizzled (pixel, rise, 64, 255);
                else
                    WriteHueSwizzled (pixel, 255, 64, fall);
            }
            else if (d2 >= 0.36 * m * m)
            {
                WriteGrey (pixel, true, Marker, 255);
            }
            else
            {
                // Maps the square around the disc to 0 to 1 on both axes, with 0.5 at the centre.
                const double u = (dx / (0.6 * m) + 1.0) / 2.0;
                const double v = (dy / (0.6 * m) + 1.0) / 2.0;
                if (std::abs (u - saturationMark) < 0.04 && std::abs (v - valueMark) < 0.04)
                {
                    WriteGrey (pixel, true, Marker, 255);
                    return;
                }
                // The row gives ColourFromHsv its saturation, less 0.25, and the column its value.
                // At v = 0.75 the saturation is 0.5; rows with v up to 0.25 have none and come out
                // grey.
                const uint32_t colour = ColourFromHsv (hue, static_cast<float> (v - 0.25), static_cast<float> (u));
                // ColourFromHsv keeps red in the low byte, so the channels are taken out from the
                // bottom up.
                WriteHueSwizzled (pixel, static_cast<int> (colour & 0xff), static_cast<int> ((colour >> 8) & 0xff),
                                  static_cast<int> ((colour >> 16) & 0xff));
            }
        });

        // A frame along the edges of the region.
        area.ForEach ([&] (int c, int r, uint8_t* pixel)
        {
            // Runs as a second pass because the five pixel frame has to cover hues already painted
            // in the corners and along the edges.
            if (c < 5 || r < 5 || c >= t.w - 5 || r >= t.h - 5)
                WriteGrey (pixel, true, Marker, 255);
        });
    }

    // Shades one octave of piano keys by formula. A cosine with seven periods across the region
    // peaks at the borders between white keys, so the whites darken there and the black keys stand
    // there. The brighter of the two is mapped to low..high, and a pixel keeps its old byte where
    // that is larger. ARGB is required because four bytes are written.
    void PaintKeyboardShading (ReplayTarget& t, float low, float high)
    {
        if (! IsArgb (t.image))
            return;
        PixelArea area (t, RegionOf (t));
        area.ForEach ([&] (int c, int r, uint8_t* pixel)
        {
            const double v = (r + 0.5) / t.h;
            const double c1 = std::cos (TwoPi * (v - 0.5));
            const double c2 = std::cos (TwoPi * 1.5 * (v - 0.33));
            const double rowShade = std::min ((c1 + 1.0) / 2.0, 0.7);
            const double rowTop = std::min (2.0 * (c2 + 1.0) / 2.0, 1.0);
            const double u = (c + 0.5) / t.w;
            const double k = std::cos (TwoPi * 7.0 * u);
            const double whiteBase = std::min ((1.0 - k) / 2.0, 0.7);
            // The floor of 0.1 keeps the seams between white keys from going fully dark.
            const double white = std::max (std::sqrt (whiteBase * whiteBase * rowShade), 0.1);
            const double m = k + 1.0;
            // Black keys end at 65 percent of the height. The factor 0.7 with the cap at 1 gives
            // them a flat top with soft sides.
            double black = v > 0.65 ? 0.0 : std::pow (std::min (0.7 * m, 1.0), 2.0) * rowTop;
            if (m > 1.95 && black > 0.98)
                black += 0.1;
            // Names the nearest border between white keys: the first inner one gives 0, the third
            // 2, and both outer edges 6. Borders 2 and 6 have no black key, which leaves five in
            // the usual groups of two and three.
            const int key = ((FloorToInt (7.0 * u + 6.5) % 7) + 7) % 7;
            if (key == 2 || key == 6)
                black = 0.0;
            const double value = std::max (white, black) * (high - low) + low;
            const auto d = static_cast<uint8_t> (FloorToInt (255.0 * value + 0.5) & 0xff);
            for (int i = 0; i < 3; ++i)
                pixel[i] = std::max (pixel[i], d);
            pixel[3] = 255;
        });
    }

    // Bounds the number of nested steps of the relief writers: legitimate shapes need fewer than their pixel size.
    int StepLimit (const ReplayTarget& t)
    {
        // A region of 100 by 20 pixels allows 4 * 120 + 16 = 496 steps.
        return 4 * (t.w + t.h) + 16;
    }

    // Builds a bevel from nested rounded rectangles painted from the outside in, one pixel smaller
    // at each step, so what stays visible of each is a thin rim at its own level. The size times
    // the slope gives the number of steps: a slope of 0.5 across 40 pixels makes 20. The sign of
    // the slope chooses the profile, not the direction.
    void PaintReliefBevel (ReplayTarget& t, float x, float y, float w, float h, float corner, float slopeX,
                           float slopeY, float low, float high)
    {
        const float left = t.x + x * t.w, top = t.y + y * t.h;
        const float pw = w * t.w, ph = h * t.h;
        const float radius = corner * std::min (pw, ph);
        const float ex = slopeX < 0.0f ? 0.5f : 2.0f;
        const float ey = slopeY < 0.0f ? 0.5f : 2.0f;
        const float ax = std::abs (slopeX), ay = std::abs (slopeY);
        const long nx = std::min<long> (lroundf (pw * ax), StepLimit (t));
        const long ny = std::min<long> (lroundf (ph * ay), StepLimit (t));
        const float range = high - low;
        // With one step there is no distance to divide by, so the level simply stays at low. With
        // no steps the value is not used.
        const float stepX = nx == 1 ? 0.0f : range / static_cast<float> (nx - 1);
        const float stepY = ny == 1 ? 0.0f : range / static_cast<float> (ny - 1);
        const auto levelAt = [&] (float step, float e, long i)
        {
            const float fi = static_cast<float> (i);
            // A rising range adds a power of the progress, a falling one subtracts it with the
            // inverse exponent. The split by sign is needed because std::pow gives NaN for a
            // negative base with a fractional exponent. With exponent 2 the level starts slowly,
            // with 0.5 it starts steeply.
            return step >= 0.0f ? low + std::pow (step * fi, e) : low - std::pow (-step * fi, 1.0f / e);
        };

        // Steps are counted along the shorter side, while the other side shrinks in the ratio of
        // the slopes. The test for ax guards that division. In the other branch an ay of 0 makes
        // ny 0, so its loop does not divide either.
        if (pw < ph && ax > 0.0f)
        {
            for (long i = 0; i < nx; ++i)
            {
                const float s = static_cast<float> (i) / 2.0f;
                t.g.setColour (GreyOfLevel (levelAt (stepX, ex, i)));
                t.g.fillRoundedRectangle (left + s, top + s * ay / ax, pw - static_cast<float> (i),
                                          ph - static_cast<float> (i) * ay / ax, radius);
            }
        }
        else
        {
            for (long i = 0; i < ny; ++i)
            {
                const float s = static_cast<float> (i) / 2.0f;
                t.g.setColour (GreyOfLevel (levelAt (stepY, ey, i)));
                t.g.fillRoundedRectangle (left + s * ax / ay, top + s, pw - static_cast<float> (i) * ax / ay,
                                          ph - static_cast<float> (i), radius);
            }
        }
    }

    // Draws fine grooves: at style 0.5 horizontal lines three pixels apart, otherwise nested
    // ellipses two pixels apart.
    void PaintReliefRings (ReplayTarget& t, float x, float y, float w, float h, float style, float level)
    {
        // At an inverse scale of 0.51 or more the styles up to 0.25 are left out altogether.
        if (t.inverseScale >= 0.51f && style <= 0.25f)
            return;
        const float left = t.x + x * t.w, top = t.y + y * t.h;
        const float pw = w * t.w, ph = h * t.h;
        // A recorded height can be up to 64 times the region's, so the loops below stop at the
        // step limit.
        const float limit = std::min (ph, static_cast<float> (StepLimit (t)));
        t.g.setColour (GreyOfLevel (level));
        if (style == 0.5f)
        {
            // In a height of 10 the lines lie at offsets 1, 4 and 7. The floor puts them on whole
            // pixel rows, which keeps a line from being spread over two.
            for (float o = 1.0f; o < limit; o += 3.0f)
                t.g.fillRect (juce::Rectangle<float> (left, std::floor (top + o), pw, 1.0f));
        }
        else
        {
            // In a height of 10 this gives ellipses 8 and 4 pixels high. The level serves twice,
            // as the grey and as the stroke's thickness.
            for (float o = 1.0f; o < limit / 2.0f; o += 2.0f)
                if (ph - 2.0f * o > 2.0f)
                    t.g.drawEllipse (left + o, top + o, pw - 2.0f * o, ph - 2.0f * o, level + 0.1f);
        }
    }

    // Works like PaintReliefBevel with one slope for both axes: each step is one pixel smaller in
    // width and height. The corner is half the shorter side, which rounds the ends fully.
    void PaintReliefPill (ReplayTarget& t, float x, float y, float w, float h, float slope, float low, float high)
    {
        const float left = t.x + x * t.w, top = t.y + y * t.h;
        const float pw = w * t.w, ph = h * t.h;
        const long n = std::min<long> (lroundf (std::abs (slope) * ph), StepLimit (t));
        // A slope of 0 or a height of 0 or less ends here, before the division by n - 1 and the
        // loop.
        if (n <= 0)
            return;
        const float e = slope < 0.0f ? 0.5f : 2.0f;
        const float step = n == 1 ? 0.0f : (high - low) / static_cast<float> (n - 1);
        const float corner = std::min (pw, ph) / 2.0f;
        for (long i = 0; i < n; ++i)
        {
            const float fi = static_cast<float> (i);
            // The exponents are twice those of the bevel: for a rising range a positive slope
            // gives the fourth power, nearly flat at first and then steep, and a negative slope
            // gives a straight line. A falling range swaps the two.
            const float level = step >= 0.0f ? low + std::pow (step * fi, 2.0f * e)
                                             : low - std::pow (-step * fi, 2.0f / e);
            t.g.setColour (GreyOfLevel (level));
            t.g.fillRoundedRectangle (left + fi / 2.0f, top + fi / 2.0f, pw - fi, ph - fi, corner);
        }
    }

    // Fills a ring with levels that fall clockwise from 1 to 0, so that comparing them with one
    // threshold later shows a meter at that position. ArcMeter paints a finished arc; this paints
    // the scale itself. Pixels outside the ring or the sweep stay untouched.
    void PaintMeterSweep (ReplayTarget& t, float cx, float cy, float innerRadius, float outerRadius, uint8_t mode)
    {
        const double size = std::min (t.w, t.h);
        const double inner = innerRadius * size, outer = outerRadius * size;
        const bool argb = IsArgb (t.image);
        const bool single = IsSingleChannel (t.image);
        if (! argb && ! single)
            return;
        PixelArea area (t, RegionOf (t));
        area.ForEach ([&] (int c, int r, uint8_t* pixel)
        {
            const double dx = c + 0.5 - cx * t.w, dy = r + 0.5 - cy * t.h;
            const double d = std::sqrt (dx * dx + dy * dy);
            if (d < inner || d > outer)
                return;
            const double turn = (std::atan2 (dx, -dy) + juce::MathConstants<double>::pi) / TwoPi;
            // A mode other than 0 uses the full circle. Mode 0 leaves a gap at the bottom,
            // slightly different in the two image formats: at the top, u is 0.5 for ARGB and 0.495
            // for a single channel.
            const double u = mode != 0 ? turn : (argb ? 1.3 * turn - 0.15 : 1.26 * turn - 0.135);
            const double v = 1.0 - u;
            // Mode 4 leaves thin gaps at the quarters, each a hundredth of a turn wide except the
            // one at v = 0, where the sweep itself ends.
            if (mode == 4 && (std::abs (v - 0.5) < 0.005 || std::abs (v - 0.25) < 0.005
                              || std::abs (v - 0.75) < 0.005 || std::abs (v) < 0.005))
                return;
            if (v > 1.0 || v < 0.0)
                return;
            const uint8_t level = LevelByte (static_cast<float> (v));
            // In an ARGB image the alpha follows the level. In a single channel image mode 1
            // writes a constant 128 instead of the sweep.
            if (argb)
                WriteGrey (pixel, true, level, level);
            else
                pixel[0] = mode == 1 ? 128 : level;
        });
    }

    void PaintMeterRect (ReplayTarget& t, float x, float y, float w, float h, float level)
    {
        // The sides are truncated here, so a rectangle less than one pixel wide or high draws
        // nothing, though rounding in PixelRectInRegion could have made it a whole pixel.
        if (static_cast<int> (w * t.w) <= 0 || static_cast<int> (h * t.h) <= 0)
            return;
        const bool argb = IsArgb (t.image);
        if (! argb && ! IsSingleChannel (t.image))
            return;
        const uint8_t b = LevelByte (level);
        PixelArea area (t, PixelRectInRegion (t.x, t.y, t.w, t.h, x, y, w, h));
        area.ForEachRow ([&] (int, uint8_t* row, int count)
        {
            // All bytes of a pixel receive the same level, alpha included, so a plain byte fill
            // serves both formats; ARGB rows are four bytes per pixel long.
            if (! argb)
                std::memset (row, b, static_cast<size_t> (count));
            else
                std::memset (row, b, 4 * static_cast<size_t> (count));
        });
    }

    void PaintMeterEllipse (ReplayTarget& t, float x, float y, float w, float h, float level)
    {
        if (! IsSingleChannel (t.image))
            return;
        const auto rect = PixelRectInRegion (t.x, t.y, t.w, t.h, x, y, w, h);
        const float pw = static_cast<float> (rect.getWidth()), ph = static_cast<float> (rect.getHeight());
        const uint8_t b = LevelByte (level);
        PixelArea area (t, rect);
        area.ForEach ([&] (int c, int r, uint8_t* pixel)
        {
            // Maps rows and columns to -0.5..0.5. In a width of 11 the columns 0 and 10 land
            // exactly on the rim and stay unpainted, as the comparison is strict. With a side of
            // one pixel this is 0 divided by 0; the comparison with NaN fails and nothing is
            // drawn.
            const float ry = static_cast<float> (r) / (ph - 1.0f) - 0.5f;
            const float rx = static_cast<float> (c) / (pw - 1.0f) - 0.5f;
            if (ry * ry + rx * rx < 0.25f)
                pixel[0] = b;
        });
    }

    // Writes one arch of a sine down the rows, the same across a row. It replaces the stored
    // heights instead of keeping the larger ones as the knob does.
    void PaintReliefWave (ReplayTarget& t, float x, float y, float w, float h)
    {
        const auto rect = PixelRectInRegion (t.x, t.y, t.w, t.h, x, y, w, h);
        const int ph = rect.getHeight();
        const int stride = IsArgb (t.image) ? 4 : 1;
        PixelArea area (t, rect);
        area.ForEachRow ([&] (int r, uint8_t* row, int count)
        {
            // A single row has no span to divide by and gets height 0. The maximum removes the
            // tiny negative value that the sine can give at its end.
            const double s = ph > 1 ? std::max (std::sin (juce::MathConstants<double>::pi * r / (ph - 1)), 0.0) : 0.0;
            // The part of the arch above 0.8 is flattened by 1.5, so the peak is 10 * (0.8 + 0.2 /
            // 1.5), about 9.3, stored as 9. The outer rows are 0.
            const auto value = static_cast<uint8_t> (
                FloorToInt (10.0 * (std::min (s, 0.8) + std::max ((s - 0.8) / 1.5, 0.0)) + 0.5));
            // On an ARGB image the stride of 4 reaches the first byte of each pixel and leaves the
            // other three alone.
            for (int i = 0; i < count; ++i)
                row[i * stride] = value;
        });
    }

    void PaintFramedRect (ReplayTarget& t, float x, float y, float w, float h, float level)
    {
        if (! IsArgb (t.image))
            return;
        const auto rect = PixelRectInRegion (t.x, t.y, t.w, t.h, x, y, w, h);
        const int pw = rect.getWidth(), ph = rect.getHeight();
        const uint8_t b = LevelByte (level);
        PixelArea area (t, rect);
        area.ForEach ([&] (int c, int r, uint8_t* pixel)
        {
            // The margin is two columns at each side and one row at top and bottom, written as
            // fully transparent. Columns and rows count from the rectangle's uncut corner, so a
            // part cut off by the region takes its margin along.
            const bool margin = c <= 1 || c >= pw - 2 || r == 0 || r == ph - 1;
            if (margin)
                WriteGrey (pixel, true, 0, 0);
            else
                WriteGrey (pixel, true, b, 255);
        });
    }

    // Fills one byte per pixel, which is right for single channel images alone; the caller in
    // Paint tests the format first.
    void PaintRegionBytes (ReplayTarget& t, uint8_t value)
    {
        PixelArea area (t, RegionOf (t));
        area.ForEachRow ([&] (int, uint8_t* row, int count) { std::memset (row, value, static_cast<size_t> (count)); });
    }

    // Reads width and height, then one ARGB word per pixel, row by row. The pixels go through the
    // graphics context, so clip and rotation apply to them. The drawing colour is left at that of
    // the last pixel. A size of 0 or less paints nothing.
    void PaintImage (ReplayTarget& t, Reader& in)
    {
        const int32_t w = in.I32();
        const int32_t h = in.I32();
        if (w <= 0 || h <= 0)
            return;
        for (int32_t r = 0; r < h; ++r)
        {
            for (int32_t c = 0; c < w; ++c)
            {
                t.g.setColour (juce::Colour (in.U32()));
                t.g.fillRect (t.x + c, t.y + r, 1, 1);
            }
        }
    }

    // A new operation that only changes state has to be listed here. Otherwise Paint would drop it
    // whenever the region has no size, as before the first region.
    bool PaintsPixels (DrawOp op)
    {
        return op != DrawOp::Colour && op != DrawOp::Gradient && op != DrawOp::Rotate && op != DrawOp::RestoreState;
    }

    // Operands must be read in the order they were recorded. Several reads in one declaration are
    // in order, from left to right; as arguments of one call they would not be, so a call here
    // contains one read at most. A case may stop before its last operand, because ReplayRecord has
    // already moved past the record and lent a reader of its own.
    void Paint (DrawOp op, Reader& in, ReplayTarget& t)
    {
        auto& g = t.g;
        const auto fw = static_cast<float> (t.w);
        const auto fh = static_cast<float> (t.h);
        const auto fx = static_cast<float> (t.x);
        const auto fy = static_cast<float> (t.y);

        // Without a region there is nowhere to paint; state records still apply.
        if (PaintsPixels (op) && op != DrawOp::Pixel && (t.w <= 0 || t.h <= 0))
            return;

        switch (op)
        {
            case DrawOp::Colour:
                g.setColour (juce::Colour (in.U32()));
                break;

            case DrawOp::Gradient:
            {
                const int count = in.Byte();
                const float x1 = in.Coordinate(), y1 = in.Coordinate(), x2 = in.Coordinate(), y2 = in.Coordinate();
                const bool radial = in.Byte() != 0;
                juce::ColourGradient gradient;
                gradient.point1 = { fx + x1 * fw, fy + y1 * fh };
                gradient.point2 = { fx + x2 * fw, fy + y2 * fh };
                gradient.isRadial = radial;
                for (int i = 0; i < count; ++i)
                {
                    const int position = in.Byte();
                    const juce::Colour colour (in.U32());
                    // JUCE gradients need a colour at 0, so the first stop is put there whatever
                    // its recorded position. Other positions are percentages: 50 gives 0.5, and
                    // values above 100 count as 100.
                    gradient.addColour (i == 0 ? 0.0 : std::min (position, 100) / 100.0, colour);
                }
                // One stop makes a plain colour, and none leaves the present colour as it was.
                if (count == 1)
                    g.setColour (gradient.getColour (0));
                else if (count > 1)
                    g.setGradientFill (gradient);
                break;
            }

            case DrawOp::Rectangle:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float thickness = in.Coordinate();
                const juce::Rectangle<float> area { fx + x * fw, fy + y * fh, w * fw, h * fh };
                if (thickness == 0.0f)
                {
                    // On a single channel image a fill marks the entire region with the byte 2,
                    // without regard to the rectangle's own bounds.
                    if (IsSingleChannel (t.image))
                        PaintRegionBytes (t, 2);
                    else
                        g.fillRect (area);
                }
                else
                {
                    // The thickness is a fraction of the rectangle's shorter side: 0.1 on 40 by 20
                    // pixels draws 2 pixels.
                    g.drawRect (area, thickness * std::min (area.getWidth(), area.getHeight()));
                }
                break;
            }

            case DrawOp::Pixel:
            {
                // These are whole pixels of the image, not fractions of the region, which is why
                // this operation is exempt from the test for an empty region.
                const int x = in.U16(), y = in.U16();
                g.fillRect (x, y, 1, 1);
                break;
            }

            case DrawOp::Line:
            {
                const float x1 = in.Coordinate(), y1 = in.Coordinate(), x2 = in.Coordinate(), y2 = in.Coordinate();
                const float thickness = in.Coordinate();
                // Here the thickness is a fraction of the region's shorter side, since a line has
                // no box of its own.
                g.drawLine (fx + x1 * fw, fy + y1 * fh, fx + x2 * fw, fy + y2 * fh, thickness * std::min (fw, fh));
                break;
            }

            case DrawOp::Ellipse:
            {
                float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float thickness = in.Coordinate();
                // A width of -1 names the right edge and makes the width follow the height; 0 does the latter only.
                if (w == -1.0f)
                {
                    w = h * fh / fw;
                    x -= w;
                }
                else if (w == 0.0f)
                {
                    w = h * fh / fw;
                }
                // The same rule the other way round: a height of 0 follows the width. In a region
                // of 200 by 100 a width of 0 with height 0.5 becomes 0.5 * 100 / 200 = 0.25, a
                // circle 50 pixels across.
                if (h == 0.0f)
                    h = w * fw / fh;
                const juce::Rectangle<float> area { fx + x * fw, fy + y * fh, w * fw, h * fh };
                if (thickness == 0.0f)
                    g.fillEllipse (area);
                else
                    g.drawEllipse (area, thickness * (fw + fh) / 2.0f);
                break;
            }

            case DrawOp::Text:
            case DrawOp::TextLeft:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const int maxLines = in.Byte();
                const int fontStyle = in.Byte();
                const char* text = in.String();
                PaintText (t, x, y, w, h, maxLines, fontStyle, nullptr, text,
                           op == DrawOp::TextLeft ? juce::Justification::left : juce::Justification::centred);
                break;
            }

            case DrawOp::FontText:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const int maxLines = in.Byte();
                const char* fontName = in.String();
                const char* text = in.String();
                // Style 0 counts only when the recorded name is empty; ChooseFont then takes the
                // module font.
                PaintText (t, x, y, w, h, maxLines, 0, fontName, text, juce::Justification::centred);
                break;
            }

            case DrawOp::RoundedRect:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float corner = in.Coordinate(), thickness = in.Coordinate();
                const juce::Rectangle<float> area { fx + x * fw, fy + y * fh, w * fw, h * fh };
                const float side = std::min (area.getWidth(), area.getHeight());
                if (thickness == 0.0f)
                    g.fillRoundedRectangle (area, corner * side);
                else
                    g.drawRoundedRectangle (area, corner * side, thickness * side);
                break;
            }

            case DrawOp::Path:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const char* data = in.String();
                if (data[0] == 0)
                    break;
                auto path = juce::Drawable::parseSVGPath (juce::String (juce::CharPointer_UTF8 (data)));
                if (path.isEmpty() || g.isClipEmpty())
                    break;
                // A negative width or height asks for a mirrored path. The flip is done first and
                // the absolute sizes are used for the fit, so x and y still name the top left
                // corner. The fit keeps the path's proportions.
                if (w < 0.0f || h < 0.0f)
                    path.applyTransform (juce::AffineTransform::scale (w < 0.0f ? -1.0f : 1.0f, h < 0.0f ? -1.0f : 1.0f));
                g.fillPath (path, path.getTransformToScaleToFit (fx + x * fw, fy + y * fh, std::abs (w) * fw,
                                                                 std::abs (h) * fh, true));
                break;
            }

            case DrawOp::Dots:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                in.Skip (4);
                const int32_t count = in.I32();
                const float left = fx + x * fw, top = fy + y * fh, pw = w * fw, ph = h * fh;
                for (int32_t i = 0; i < count; ++i)
                {
                    const float value = in.Coordinate();
                    // A value of 1 lies at the top, 0 in the middle and -1 at the bottom. Dots are
                    // spaced by the width over the count, so 4 dots across 100 pixels lie at 0,
                    // 25, 50 and 75.
                    g.fillRect (juce::Rectangle<float> (left + static_cast<float> (i) * pw / static_cast<float> (count),
                                                        top + ph / 2.0f - value * ph / 2.0f, 1.0f, 1.0f));
                }
                break;
            }

            case DrawOp::PieSegment:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float from = in.Coordinate(), to = in.Coordinate(), inner = in.Coordinate();
                if (g.isClipEmpty())
                    break;
                juce::Path pie;
                pie.addPieSegment (fx + x * fw, fy + y * fh, w * fw, h * fh, from, to, inner);
                FillPath (g, pie);
                break;
            }

            case DrawOp::KnobRelief:
            {
                in.Skip (4);
                const float centreY = in.Value(), edge = in.Value(), scale = in.Coordinate(), rotation = in.Value();
                PaintKnobRelief (t, centreY, edge, scale, rotation, in.I32());
                break;
            }

            case DrawOp::Polyline:
            {
                const int count = in.U16();
                // Raw is used because the thickness is in pixels and would be cut to 64 by
                // Coordinate.
                const float thickness = Sanitise (in.Raw(), PolylineThicknessLimit);
                juce::Path line;
                for (int i = 0; i < count; ++i)
                {
                    const float px = fx + in.Coordinate() * fw;
                    const float py = fy + in.Coordinate() * fh;
                    if (i == 0)
                        line.startNewSubPath (px, py);
                    else
                        line.lineTo (px, py);
                }
                // A thickness of 0 fills the outline instead of stroking it. A record with no
                // points leaves the path empty, and both branches then draw nothing.
                if (thickness == 0.0f)
                {
                    FillPath (g, line);
                }
                else if (! line.isEmpty() && ! g.isClipEmpty())
                {
                    g.strokePath (line, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered,
                                                              juce::PathStrokeType::rounded));
                }
                break;
            }

            case DrawOp::FilterCurve:
            {
                const float cutoff = in.Value(), q = in.Value();
                PaintFilterCurve (t, cutoff, q);
                break;
            }

            case DrawOp::ArcMeter:
            {
                const float cx = in.Coordinate(), cy = in.Coordinate(), r = in.Coordinate();
                const float value = in.Value(), level = in.Value();
                PaintArcMeter (t, cx, cy, r, value, level);
                break;
            }

            case DrawOp::GreyCells:
                // Its values live at an address in the drawing process; an address from a record is never followed.
                break;

            case DrawOp::Image:
                PaintImage (t, in);
                break;

            case DrawOp::Rotate:
            {
                const float angle = in.Coordinate(), px = in.Coordinate(), py = in.Coordinate();
                // Saving first lets RestoreState undo the turn. A colour set between the two
                // records goes back with it, as the saved state includes the fill. The pivot is a
                // fraction of the region.
                g.saveState();
                g.addTransform (juce::AffineTransform::rotation (angle, fx + px * fw, fy + py * fh));
                ++t.openRotations;
                break;
            }

            case DrawOp::RestoreState:
                // Without the count a stray restore would pop the state saved for the region and
                // lift its clip.
                if (t.openRotations > 0)
                {
                    g.restoreState();
                    --t.openRotations;
                }
                break;

            case DrawOp::ColourPicker:
            {
                const float hue = in.Value(), value = in.Value(), saturation = in.Value();
                PaintColourPicker (t, hue, value, saturation);
                break;
            }

            case DrawOp::KeyboardShading:
            {
                // Two recorded numbers come before the levels and are not used.
                in.Skip (8);
                const float low = in.Value(), high = in.Value();
                PaintKeyboardShading (t, low, high);
                break;
            }

            case DrawOp::ReliefBevel:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float corner = in.Coordinate(), slopeX = in.Coordinate(), slopeY = in.Coordinate();
                const float low = in.Value(), high = in.Value();
                PaintReliefBevel (t, x, y, w, h, corner, slopeX, slopeY, low, high);
                break;
            }

            case DrawOp::ReliefRings:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float style = in.Value(), level = in.Coordinate();
                PaintReliefRings (t, x, y, w, h, style, level);
                break;
            }

            case DrawOp::ReliefPill:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float slope = in.Coordinate(), low = in.Value(), high = in.Value();
                PaintReliefPill (t, x, y, w, h, slope, low, high);
                break;
            }

            case DrawOp::PointerStack:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float angle = in.Coordinate();
                const float left = fx + x * fw, top = fy + y * fh, pw = w * fw, ph = h * fh;
                const float cx = left + pw / 2.0f, cy = top + ph / 2.0f, radius = pw / 2.0f;
                // Ten pointers are stacked from large and dark to small and light: the first has
                // level 0.64 and 0.95 of the radius, the last level 1 and half the radius. The
                // order matters, as each covers the middle of the one before.
                for (int i = 1; i <= 10; ++i)
                {
                    g.setColour (GreyOfLevel (0.6f + 0.4f * static_cast<float> (i) / 10.0f));
                    juce::Path pointer;
                    AddPointerShape (pointer, angle, (1.0f - static_cast<float> (i) / 20.0f) * radius, cx, cy);
                    FillPath (g, pointer);
                }
                // The hub is painted last, in the colour of the tenth pointer, with a diameter of
                // 17.5 percent of the width.
                const float hub = 0.175f * pw;
                g.fillEllipse (cx - hub / 2.0f, cy - hub / 2.0f, hub, hub);
                break;
            }

            case DrawOp::Pointer:
            case DrawOp::Pointer2:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float angle = in.Coordinate();
                const float pw = w * fw, ph = h * fh;
                juce::Path pointer;
                // The radius comes from the width alone; the height just helps to find the centre.
                // Both opcodes paint the same shape.
                AddPointerShape (pointer, angle, pw / 2.0f, fx + x * fw + pw / 2.0f, fy + y * fh + ph / 2.0f);
                FillPath (g, pointer);
                break;
            }

            case DrawOp::MeterSweep:
            {
                const float cx = in.Coordinate(), cy = in.Coordinate(), inner = in.Coordinate(), outer = in.Coordinate();
                PaintMeterSweep (t, cx, cy, inner, outer, in.Byte());
                break;
            }

            case DrawOp::MeterRect:
            case DrawOp::MeterEllipse:
            case DrawOp::FramedRect:
            {
                // These three operations share one operand layout, so it is read once for them.
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                const float level = in.Value();
                if (op == DrawOp::MeterRect)
                    PaintMeterRect (t, x, y, w, h, level);
                else if (op == DrawOp::MeterEllipse)
                    PaintMeterEllipse (t, x, y, w, h, level);
                else
                    PaintFramedRect (t, x, y, w, h, level);
                break;
            }

            case DrawOp::ReliefWave:
            {
                const float x = in.Coordinate(), y = in.Coordinate(), w = in.Coordinate(), h = in.Coordinate();
                PaintReliefWave (t, x, y, w, h);
                break;
            }

            default:
                break;
        }
    }

    // Works on its own copy of the position. The callers move on by 8 themselves, the size of the
    // four 16 bit numbers read here.
    juce::Rectangle<int> ReadRegion (const uint8_t* bytes, int position)
    {
        Reader in { bytes, position };
        const int x = in.U16(), y = in.U16(), w = in.U16(), h = in.U16();
        return { x, y, w, h };
    }
}

// Expects the position just behind the opcode. The measured size includes the opcode: with it at
// 10 and a size of 5, the position comes in as 11 and leaves as 15.
void ReplayRecord (uint8_t opcode, const uint8_t* bytes, int32_t length, int& position, ReplayTarget& target)
{
    const int32_t size = MeasureRecord (bytes, length, position - 1);
    // A record that is cut short, or an opcode that differs from the byte in the buffer, moves the
    // position to the end, which also ends the caller's loop.
    if (size == 0 || bytes[position - 1] != opcode)
    {
        position = length;
        return;
    }
    Reader in { bytes, position };
    // The position moves by the measured size before painting, so the next record is found even
    // when Paint reads fewer operands.
    position += size - 1;
    Paint (static_cast<DrawOp> (opcode), in, target);
}

// Paints the regions into one image through one graphics context. Parts of the image outside the
// recorded regions keep their pixels.
void ReplayIntoImage (const CommandBuffer& buffer, juce::Image& image, float inverseScale, FontCache& fonts)
{
    if (! image.isValid())
        return;

    juce::Graphics g (image);
    // The region starts with no size, so until the first BeginRegion the painting operations are
    // skipped, apart from Pixel. Colours, gradients and rotations do apply and become the state
    // that the regions start from.
    ReplayTarget target { image, g, 0, 0, 0, 0, inverseScale, fonts, 0 };
    bool regionSaved = false;
    int position = 0;
    const int32_t length = buffer.size;
    while (position < length)
    {
        const uint8_t opcode = buffer.data[position++];
        if (opcode != static_cast<uint8_t> (DrawOp::BeginRegion))
        {
            ReplayRecord (opcode, buffer.data, length, position, target);
            continue;
        }
        // A region record that is cut short ends the replay; what is painted by then stays.
        if (MeasureRecord (buffer.data, length, position - 1) == 0)
            break;
        const auto region = ReadRegion (buffer.data, position);
        position += 8;

        // Each region starts from the state in force before the first region: the first restore does nothing.
        if (regionSaved)
        {
            // Rotations the last region left open lie on top of its own saved state, so they must
            // be popped first. The restore after the loop then lifts the region's clip.
            for (; target.openRotations > 0; --target.openRotations)
                g.restoreState();
            g.restoreState();
        }
        // Rotations opened before the first region count as part of the starting state. Forgetting
        // them here stops a RestoreState inside the region from popping the region's own saved
        // state.
        target.openRotations = 0;
        g.saveState();
        regionSaved = true;
        image.clear (region);
        // The clip is narrowed after saveState, so the next restore widens it again; regions would
        // otherwise shrink to their common part. The clear before it wipes what an earlier use
        // left in this place.
        g.reduceClipRegion (region);
        target.x = region.getX();
        target.y = region.getY();
        target.w = region.getWidth();
        target.h = region.getHeight();
    }
}

// Appends one image and one rectangle per region, so equal indices belong together. The lists are
// not emptied first. Each region gets a fresh graphics context, so no colour or rotation carries
// over from one to the next.
void ReplayIntoRegionImages (const CommandBuffer& buffer, std::vector<juce::Image>& images,
                             std::vector<juce::Rectangle<int>>& regions, bool singleChannel, float inverseScale,
                             FontCache& fonts)
{
    // Declared in order of dependence: the graphics context draws into the image, and the target
    // refers to the context. Destruction runs in reverse and so takes the users first.
    juce::Image current;
    std::unique_ptr<juce::Graphics> g;
    std::optional<ReplayTarget> target;
    int position = 0;
    const int32_t length = buffer.size;
    while (position < length)
    {
        const uint8_t opcode = buffer.data[position++];
        if (opcode != static_cast<uint8_t> (DrawOp::BeginRegion))
        {
            if (target)
            {
                ReplayRecord (opcode, buffer.data, length, position, *target);
                continue;
            }
            // Without a target, before the first region or after an empty one, records are
            // measured and stepped over. State set before the first region is lost here, whereas
            // ReplayIntoImage keeps it.
            const int32_t size = MeasureRecord (buffer.data, length, position - 1);
            if (size == 0)
                break;
            position += size - 1;
            continue;
        }
        if (MeasureRecord (buffer.data, length, position - 1) == 0)
            break;
        const auto region = ReadRegion (buffer.data, position);
        position += 8;

        // The target goes before the context it refers to, and the context before the image it
        // draws into is replaced.
        target.reset();
        g.reset();
        current = region.isEmpty() ? juce::Image()
                                   : juce::Image (singleChannel ? juce::Image::SingleChannel : juce::Image::ARGB,
                                                  region.getWidth(), region.getHeight(), true, juce::NativeImageType());
        // An empty region adds a null image to keep both lists in step. A juce::Image is a shared
        // handle, so what is painted into current afterwards also shows in the copy stored here.
        images.push_back (current);
        regions.push_back (region);
        if (current.isValid())
        {
            g = std::make_unique<juce::Graphics> (current);
            // The image covers exactly this region, so the origin is 0, 0 and the recorded
            // position lives on in the list of regions.
            target.emplace (ReplayTarget { current, *g, 0, 0, region.getWidth(), region.getHeight(), inverseScale,
                                           fonts, 0 });
        }
    }
}

// Position and size are rounded separately, which can push the far edge one pixel out. With w = 15
// and both fractions 0.5, left and width are each 8, and 8 + 8 passes 15, so the width becomes 7.
// One pixel is the whole correction: a rectangle much larger than the region stays so, and
// PixelArea cuts it. The sums use 64 bits because two large ints could overflow.
juce::Rectangle<int> PixelRectInRegion (int x, int y, int w, int h, float fx, float fy, float fw, float fh)
{
    const int left = FloorToInt (x + static_cast<double> (fx) * w + 0.5);
    const int top = FloorToInt (y + static_cast<double> (fy) * h + 0.5);
    int width = FloorToInt (static_cast<double> (fw) * w + 0.5);
    int height = FloorToInt (static_cast<double> (fh) * h + 0.5);
    if (static_cast<int64_t> (left) + width > static_cast<int64_t> (x) + w)
        --width;
    if (static_cast<int64_t> (top) + height > static_cast<int64_t> (y) + h)
        --height;
    return { left, top, width, height };
}

// Adds a closed needle to the path and leaves earlier content in place. The helper q walks in the
// direction of theta and p the opposite way. At angle 0 the thin tip points straight up at 0.8 of
// the radius, and the broad end lies below, at the full radius. A growing angle, in radians, turns
// it clockwise: at a quarter turn the tip points right.
void AddPointerShape (juce::Path& path, float angle, float radius, float cx, float cy)
{
    const float theta = angle - juce::MathConstants<float>::halfPi;
    const auto p = [&] (float phi, float r) { return juce::Point<float> (cx - r * std::cos (phi), cy - r * std::sin (phi)); };
    const auto q = [&] (float phi, float r) { return juce::Point<float> (cx + r * std::cos (phi), cy + r * std::sin (phi)); };
    // The shoulders lie 1.8 radians from the broad end's axis, a little more than a right angle,
    // so they sit just past the centre on the tip's side.
    const auto start = p (theta - 1.8f, 0.4f * radius);
    path.startNewSubPath (start);
    path.lineTo (p (theta - 0.38f, radius));
    path.lineTo (p (theta - 0.19f, radius));
    path.lineTo (p (theta, radius));
    path.lineTo (p (theta + 0.19f, radius));
    path.lineTo (p (theta + 0.38f, radius));
    path.lineTo (p (theta + 1.8f, 0.4f * radius));
    path.lineTo (q (theta - 0.02f, 0.8f * radius));
    path.lineTo (q (theta + 0.02f, 0.8f * radius));
    path.lineTo (start);
    path.closeSubPath();
}

// Splits at the first line break if there is one, otherwise at the space closest to the middle,
// and drops the character it splits at. "Low Pass Filter" has 15 characters and spaces at 3 and 8;
// 8 is nearer to 7, so it gives "Low Pass" and "Filter". On false both outputs are left as they
// were.
bool SplitNearMiddle (const juce::String& text, juce::String& first, juce::String& second)
{
    const int length = text.length();
    int split = text.indexOfChar ('\n');
    if (split < 0)
    {
        int bestDistance = std::numeric_limits<int>::max();
        for (int i = 0; i < length; ++i)
        {
            if (text[i] != ' ')
                continue;
            const int distance = std::abs (i - length / 2);
            // The strict comparison lets the earlier of two equally distant spaces win.
            if (distance < bestDistance)
            {
                bestDistance = distance;
                split = i;
            }
        }
    }
    // Covers a text without a split point as well as one that begins with it, which would leave
    // the first part empty.
    if (split <= 0)
        return false;
    first = text.substring (0, split);
    second = text.substring (split + 1);
    return true;
}

// Returns an opaque colour with red in the low byte and blue above green, the layout of Sprite's
// colour and not that of juce::Colour. Hue 0 with full saturation and value gives 0xff0000ff. The
// hue wraps, so -0.25 equals 0.75; saturation above 1 counts as 1, and the value is held to 0..1.
uint32_t ColourFromHsv (float hue, float saturation, float value)
{
    const float v = std::clamp (value * 255.0f, 0.0f, 255.0f);
    uint32_t red = 0, green = 0, blue = 0;
    // Negated so that a NaN saturation also ends up grey. Negative saturations, which
    // PaintColourPicker passes for its upper rows, come here too.
    if (! (saturation > 0.0f))
    {
        red = green = blue = static_cast<uint32_t> (lroundf (v));
    }
    else
    {
        const float s = std::min (saturation, 1.0f);
        const float h6 = (hue - std::floor (hue)) * 6.0f + 0.00001f;
        const float f = h6 - std::floor (h6);
        // Within a sector one channel stays at vb, one at the lowest level p, and the third moves
        // between them: t rises with f and q falls. The branches below hand these roles around the
        // six sectors.
        const auto p = static_cast<uint32_t> (lroundf ((1.0f - s) * v));
        const auto q = static_cast<uint32_t> (lroundf (v * (1.0f - s * f)));
        const auto t = static_cast<uint32_t> (lroundf (v * (1.0f - s * (1.0f - f))));
        const auto vb = static_cast<uint32_t> (lroundf (v));
        if (h6 < 1.0f)
            red = vb, green = t, blue = p;
        else if (h6 < 2.0f)
            red = q, green = vb, blue = p;
        else if (h6 < 3.0f)
            red = p, green = vb, blue = t;
        else if (h6 < 4.0f)
            red = p, green = q, blue = vb;
        else if (h6 < 5.0f)
            red = t, green = p, blue = vb;
        else
            red = vb, green = p, blue = q;
    }
    return 0xff000000u | blue << 16 | green << 8 | red;
}
