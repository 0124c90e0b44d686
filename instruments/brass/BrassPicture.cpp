/*
 * Draws each brass instrument as line art and lays its moving parts over it. DrawBrassPicture
 * strokes the fixed outline into a texture through Pen; DrawBrassMarks queues sprites for valves,
 * slide, mute and hand, placed by the key state. Both use the same picture coordinates, 0 to 1
 * across and down, so a number changed in an outline usually needs its partner changed in the
 * marks. The shape of a moving part is drawn into a texture of its own when that is empty, then
 * stretched to the size of each sprite.
 */
#include "instruments/brass/BrassPicture.h"

#include "instruments/brass/BrassEngine.h"
#include "modules/framework/PanelWidgets.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <cmath>
#include <initializer_list>
#include <utility>

namespace brass
{
    namespace
    {
        // Multiplying by 0x010101 copies one byte into all three colour channels below an opaque
        // alpha: 0.77 rounds to 196, or 0xc4, and gives 0xffc4c4c4. The level must stay within 0
        // to 1, as a larger one would carry into the neighbouring channels.
        uint32_t Grey (float g)
        {
            return 0xff000000u + (uint32_t) std::lroundf (g * 255.0f) * 0x010101u;
        }

        constexpr float outline = 0.77f, tick = 0.55f, rim = 0.82f, coil = 0.66f, mechanismGrey = 0.96f;
        constexpr float strokeWidth = 0.016f;

        using Point = std::pair<float, float>;

        // Maps picture coordinates to the texture: a point is scaled by sx and sy and moved by x
        // and y, while stroke widths are passed on unscaled. It holds only a reference, so the
        // placement must outlive the pen, and its texture must not be null.
        struct Pen
        {
            const BrassPicturePlacement& at;

            void Line (Point a, Point b, float width = strokeWidth, float grey = outline) const
            {
                // DrawLine takes no colour, so it is set before each stroke; a grey left by an
                // earlier call would otherwise show.
                at.texture->SetColour (Grey (grey));
                at.texture->DrawLine (at.x + at.sx * a.first, at.y + at.sy * a.second, at.x + at.sx * b.first,
                                      at.y + at.sy * b.second, width);
            }
            // Strokes through the points in order.
            void Path (std::initializer_list<Point> points) const
            {
                // Points into the caller's list, which lives until the call ends. Three points
                // give two strokes, and a single point gives none.
                const Point* previous = nullptr;
                for (const Point& p : points)
                {
                    if (previous != nullptr)
                        Line (*previous, p);
                    previous = &p;
                }
            }
            void Ellipse (float x, float y, float w, float h, float width, float grey = outline) const
            {
                at.texture->DrawEllipseIn (Grey (grey), at.x + at.sx * x, at.y + at.sy * y, at.sx * w, at.sy * h, width);
            }
            // A valve box of four strokes: top, left, right, bottom.
            void Box (float centre, float halfWidth, float top, float bottom) const
            {
                Line ({ centre - halfWidth, top }, { centre + halfWidth, top });
                Line ({ centre - halfWidth, top }, { centre - halfWidth, bottom });
                Line ({ centre + halfWidth, top }, { centre + halfWidth, bottom });
                Line ({ centre - halfWidth, bottom }, { centre + halfWidth, bottom });
            }
            // The seven slide positions, a semitone apart.
            void SlideTicks() const
            {
                for (int k = 0; k <= 6; ++k)
                {
                    // A slide must lengthen the tube by the factor 2^(k/12), so the gaps widen
                    // outwards. Dividing by the length for six semitones puts k = 0 at 0.45 and k
                    // = 6 at 0.89; the first gap is about 0.063 and the last about 0.084.
                    // DrawBrassMarks moves the slide over the same 0.44.
                    const float x = 0.45f + 0.44f * (float) ((std::exp2 (k / 12.0) - 1.0) / (std::exp2 (0.5) - 1.0));
                    Line ({ x, 0.72f }, { x, 0.75f }, 0.006f, tick);
                }
            }
            // The trombones' mouthpiece, inner slide and bell section in thirteen strokes; the bell ends at bellEnd.
            void Trombone (float bellEnd) const
            {
                Path ({ { 0.06f, 0.49f }, { 0.06f, 0.57f } });
                Path ({ { 0.06f, 0.49f }, { 0.12f, 0.53f }, { 0.06f, 0.57f } });
                Path ({ { 0.12f, 0.53f }, { 0.45f, 0.53f } });
                Path ({ { 0.12f, 0.40f }, { 0.62f, 0.40f } });
                // The bell's bends are measured back from bellEnd while the mouthpiece and slide
                // stay put. With 0.78 the upper tube runs to 0.58 before it flares, with 0.86 to
                // 0.66.
                Path ({ { 0.12f, 0.40f }, { 0.08f, 0.36f }, { 0.12f, 0.32f }, { bellEnd - 0.2f, 0.32f } });
                Path ({ { bellEnd - 0.2f, 0.32f }, { bellEnd - 0.08f, 0.26f }, { bellEnd, 0.16f } });
                Path ({ { 0.62f, 0.40f }, { bellEnd - 0.08f, 0.46f }, { bellEnd, 0.56f } });
                Line ({ bellEnd, 0.16f }, { bellEnd, 0.56f });
            }
        };

        // The four valve boxes are centred at 0.34, 0.411, 0.482 and 0.553 with their tops at
        // 0.46. The valve stems in DrawBrassMarks use the same centres and end at that height.
        void TubaOutline (const Pen& pen)
        {
            pen.Path ({ { 0.09f, 0.30f }, { 0.09f, 0.36f }, { 0.13f, 0.33f }, { 0.09f, 0.30f } });
            pen.Path ({ { 0.13f, 0.33f }, { 0.24f, 0.40f }, { 0.28f, 0.52f } });
            pen.Path ({ { 0.28f, 0.52f }, { 0.26f, 0.64f }, { 0.32f, 0.72f }, { 0.44f, 0.76f }, { 0.60f, 0.76f },
                        { 0.72f, 0.70f }, { 0.78f, 0.58f }, { 0.79f, 0.44f }, { 0.80f, 0.30f }, { 0.88f, 0.22f } });
            pen.Path ({ { 0.58f, 0.22f }, { 0.62f, 0.34f }, { 0.64f, 0.50f }, { 0.63f, 0.62f } });
            pen.Path ({ { 0.63f, 0.62f }, { 0.56f, 0.68f }, { 0.40f, 0.68f } });
            pen.Path ({ { 0.30f, 0.62f }, { 0.40f, 0.62f }, { 0.58f, 0.62f } });
            pen.Line ({ 0.30f, 0.52f }, { 0.30f, 0.62f });
            pen.Ellipse (0.53f, 0.195f, 0.39f, 0.052f, 0.012f);
            for (int k = 0; k < 4; ++k)
                pen.Box (0.34f + 0.071f * (float) k, 0.016f, 0.46f, 0.59f);
        }

        void CimbassoOutline (const Pen& pen)
        {
            pen.Path ({ { 0.09f, 0.56f }, { 0.09f, 0.62f }, { 0.13f, 0.59f }, { 0.09f, 0.56f } });
            pen.Path ({ { 0.13f, 0.59f }, { 0.26f, 0.49f } });
            pen.Path ({ { 0.30f, 0.53f }, { 0.30f, 0.68f }, { 0.36f, 0.74f }, { 0.56f, 0.74f }, { 0.62f, 0.68f },
                        { 0.62f, 0.44f }, { 0.70f, 0.38f }, { 0.80f, 0.30f }, { 0.89f, 0.22f } });
            pen.Path ({ { 0.56f, 0.66f }, { 0.56f, 0.44f }, { 0.66f, 0.44f }, { 0.80f, 0.46f }, { 0.89f, 0.48f } });
            pen.Path ({ { 0.26f, 0.49f }, { 0.30f, 0.44f }, { 0.56f, 0.44f } });
            pen.Path ({ { 0.30f, 0.56f }, { 0.34f, 0.60f }, { 0.34f, 0.68f }, { 0.38f, 0.71f }, { 0.52f, 0.71f },
                        { 0.54f, 0.68f }, { 0.54f, 0.50f }, { 0.52f, 0.47f }, { 0.38f, 0.47f }, { 0.34f, 0.50f },
                        { 0.34f, 0.56f } });
            // The upper ends of these four levers, at 0.30 + 0.067k, are the horizontal centres of
            // the key discs at rest in DrawBrassMarks. The single stroke below belongs to the
            // fifth disc, which rests near its upper left end.
            for (int k = 0; k < 4; ++k)
                pen.Line ({ 0.30f + 0.067f * (float) k, 0.38f }, { 0.33f + 0.067f * (float) k, 0.44f });
            pen.Line ({ 0.26f, 0.49f }, { 0.30f, 0.53f });
            // Closes the bell: its two edges end at heights 0.22 and 0.48, and the ellipse reaches
            // from 0.218 to 0.484.
            pen.Ellipse (0.892f, 0.218f, 0.037f, 0.266f, 0.01f, rim);
        }

        void FrenchHornOutline (const Pen& pen)
        {
            pen.Line ({ 0.08f, 0.28f }, { 0.11f, 0.23f });
            pen.Line ({ 0.095f, 0.255f }, { 0.33f, 0.40f });
            pen.Ellipse (0.17f, 0.34f, 0.53f, 0.41f, 0.018f);
            pen.Ellipse (0.25f, 0.395f, 0.36f, 0.285f, 0.013f, coil);
            pen.Path ({ { 0.66f, 0.62f }, { 0.78f, 0.60f }, { 0.92f, 0.50f } });
            pen.Path ({ { 0.66f, 0.70f }, { 0.78f, 0.70f }, { 0.92f, 0.65f } });
            pen.Line ({ 0.92f, 0.50f }, { 0.92f, 0.65f });
            pen.Line ({ 0.66f, 0.62f }, { 0.66f, 0.70f });
            // Each lever starts where the centre of its disc rests in DrawBrassMarks, about 0.34 +
            // 0.073k across and 0.44 down, and slants the way the disc travels.
            for (int k = 0; k < 3; ++k)
                pen.Line ({ 0.34f + 0.073f * (float) k, 0.44f }, { 0.385f + 0.073f * (float) k, 0.55f });
        }

        void FlugelhornOutline (const Pen& pen)
        {
            pen.Line ({ 0.065f, 0.40f }, { 0.065f, 0.48f });
            pen.Line ({ 0.065f, 0.40f }, { 0.14f, 0.44f });
            pen.Line ({ 0.065f, 0.48f }, { 0.14f, 0.44f });
            pen.Line ({ 0.14f, 0.44f }, { 0.58f, 0.44f });
            pen.Path ({ { 0.58f, 0.44f }, { 0.69f, 0.49f }, { 0.73f, 0.58f }, { 0.69f, 0.68f }, { 0.60f, 0.74f },
                        { 0.34f, 0.74f }, { 0.24f, 0.69f }, { 0.20f, 0.60f }, { 0.24f, 0.53f }, { 0.31f, 0.50f },
                        { 0.57f, 0.50f } });
            pen.Path ({ { 0.57f, 0.50f }, { 0.75f, 0.43f }, { 0.92f, 0.28f } });
            pen.Path ({ { 0.55f, 0.55f }, { 0.74f, 0.59f }, { 0.92f, 0.69f } });
            pen.Line ({ 0.92f, 0.28f }, { 0.92f, 0.69f });
            // Same valve centres and box tops as the trumpet, because DrawBrassMarks moves the
            // valves of both with one loop.
            for (int k = 0; k < 3; ++k)
                pen.Box (0.37f + 0.095f * (float) k, 0.022f, 0.41f, 0.62f);
        }

        void TrumpetOutline (const Pen& pen)
        {
            pen.Line ({ 0.075f, 0.415f }, { 0.075f, 0.495f });
            pen.Path ({ { 0.075f, 0.415f }, { 0.13f, 0.455f }, { 0.075f, 0.495f } });
            pen.Line ({ 0.13f, 0.455f }, { 0.80f, 0.455f });
            pen.Path ({ { 0.80f, 0.455f }, { 0.86f, 0.58f }, { 0.80f, 0.70f }, { 0.26f, 0.70f }, { 0.20f, 0.62f },
                        { 0.26f, 0.54f }, { 0.67f, 0.54f } });
            pen.Path ({ { 0.67f, 0.54f }, { 0.80f, 0.50f }, { 0.93f, 0.38f } });
            pen.Path ({ { 0.67f, 0.60f }, { 0.80f, 0.62f }, { 0.93f, 0.70f } });
            // The bell's mouth spans 0.38 to 0.70 at 0.93, so its middle is at 0.54. The straight
            // mute is queued around that height.
            pen.Line ({ 0.93f, 0.38f }, { 0.93f, 0.70f });
            for (int k = 0; k < 3; ++k)
                pen.Box (0.37f + 0.095f * (float) k, 0.022f, 0.41f, 0.62f);
        }

        void Queue (RenderLoop& loop, const Sprite& r, Texture* texture, float x, float y, float w, float h)
        {
            // A missing texture only leaves out its own marks; the other sprites are still queued.
            if (texture != nullptr)
                QueueTextured (loop, PictureSprite (r, x, y, w, h), texture);
        }

        // Fills the unit square of the mechanism texture, not picture coordinates; the sprite
        // later squeezes it to its own width and height, strokes included. The shape is a mute
        // that widens to the right for the trumpet, a disc for the cimbasso and French horn, and a
        // slide bow for the trombones.
        void DrawMechanism (Texture& t, int32_t instrument)
        {
            t.SetColour (Grey (mechanismGrey));
            if (instrument == trumpet)
            {
                for (const auto& [a, b] : { std::pair<Point, Point> { { 0.04f, 0.49f }, { 0.77f, 0.09f } },
                                            { { 0.04f, 0.51f }, { 0.77f, 0.91f } }, { { 0.77f, 0.09f }, { 0.95f, 0.20f } },
                                            { { 0.77f, 0.91f }, { 0.95f, 0.80f } }, { { 0.95f, 0.20f }, { 0.95f, 0.80f } } })
                    t.DrawLine (a.first, a.second, b.first, b.second, 0.09f);
            }
            else if (instrument == cimbasso || instrument == frenchHorn)
                t.DrawEllipseIn (Grey (mechanismGrey), 0.06f, 0.06f, 0.88f, 0.88f, 0.0f);
            else
            {
                // Half an ellipse, open to the left: k = 0 is its upper end at (0.04, 0.055), k =
                // 6 the far right at (0.92, 0.5) and k = 12 the lower end at (0.04, 0.945). The
                // loop joins the thirteen points with twelve strokes.
                const auto point = [] (int k) {
                    const float a = (float) k * 3.1415927f / 12.0f;
                    return Point { 0.04f + 0.88f * std::sin (a), 0.5f - 0.445f * std::cos (a) };
                };
                for (int k = 0; k < 12; ++k)
                {
                    const Point a = point (k), b = point (k + 1);
                    t.DrawLine (a.first, a.second, b.first, b.second, 0.115f);
                }
            }
        }
    }

    // Takes x, y, w and h as fractions of r and returns the rectangle in r's own units.
    Sprite PictureSprite (const Sprite& r, float x, float y, float w, float h)
    {
        Sprite s;
        s.x = r.x + r.w * x;
        s.y = r.y + r.h * y;
        s.w = r.w * w;
        s.h = r.h * h;
        // A negative size is turned into the same rectangle with a positive one. In an area 100
        // wide starting at 0, x = 0.5 with w = -0.2 first gives 50 and -20, then 30 and 20.
        if (s.w < 0.0f)
        {
            s.x += s.w;
            s.w = -s.w;
        }
        if (s.h < 0.0f)
        {
            s.y += s.h;
            s.h = -s.h;
        }
        return s;
    }

    void DrawBrassPicture (const BrassPicturePlacement& placement, int32_t instrument)
    {
        if (placement.texture == nullptr)
            return;
        const Pen pen { placement };
        switch (instrument)
        {
            case tuba: TubaOutline (pen); break;
            case cimbasso: CimbassoOutline (pen); break;
            case bassTrombone:
                // The bass trombone is the tenor with a longer bell and two valve loops on the
                // upper slide tube. The circles are centred near 0.256 and 0.386, where
                // DrawBrassMarks puts its two trigger marks.
                pen.Trombone (0.86f);
                pen.Path ({ { 0.22f, 0.40f }, { 0.22f, 0.31f }, { 0.30f, 0.31f }, { 0.30f, 0.40f } });
                pen.Path ({ { 0.35f, 0.40f }, { 0.35f, 0.31f }, { 0.43f, 0.31f }, { 0.43f, 0.40f } });
                pen.Ellipse (0.232f, 0.34f, 0.048f, 0.048f, 0.006f);
                pen.Ellipse (0.362f, 0.34f, 0.048f, 0.048f, 0.006f);
                pen.SlideTicks();
                break;
            case tenorTrombone:
                pen.Trombone (0.78f);
                pen.SlideTicks();
                break;
            case frenchHorn: FrenchHornOutline (pen); break;
            case flugelhorn: FlugelhornOutline (pen); break;
            // The trumpet's outline also serves an instrument number that matches no case.
            default: TrumpetOutline (pen); break;
        }
    }

    void DrawBrassMarks (RenderLoop& loop, const Sprite& r, int32_t instrument, uint32_t keyState, Texture* bar,
                         Texture* mechanism, float extra)
    {
        // The shape is drawn only into an empty texture, so it is made once and reused. Whoever
        // changes the instrument must clear the texture first, as
        // BrassModule::DrawInstrumentPicture does, or the previous shape would stay. The tuba and
        // flugelhorn marks use the bar texture alone.
        if (mechanism != nullptr && instrument != tuba && instrument != flugelhorn && mechanism->IsEmpty())
            DrawMechanism (*mechanism, instrument);
        // Each valve has three bits, from the lowest up, read as a travel of 0 to 1 in sevenths. A
        // key state of 56 is binary 111000: valve 0 is up and valve 1 fully down. The cimbasso's
        // fifth valve uses bits 12 to 14.
        const auto valve = [keyState] (int k) { return (float) ((keyState >> (3 * k)) & 7u) / 7.0f; };
        // An extra that is not finite counts as 0, so no such number reaches a sprite's position.
        const float e = std::isfinite (extra) ? std::fmin (std::fmax (extra, 0.0f), 1.0f) : 0.0f;
        switch (instrument)
        {
            case tuba:
                for (int k = 0; k < 4; ++k)
                {
                    const float c = 0.34f + 0.071f * (float) k, p = valve (k);
                    // The top sinks by 0.08p while the height shrinks by as much, so the stem's
                    // foot stays at 0.46, the top of the valve box. The cap in the next call sinks
                    // with it.
                    Queue (loop, r, bar, c - 0.007f, 0.34f + 0.08f * p, 0.014f, 0.12f - 0.08f * p);
                    Queue (loop, r, bar, c - 0.025f, 0.332f + 0.08f * p, 0.05f, 0.018f);
                }
                break;
            case flugelhorn:
            case trumpet:
                for (int k = 0; k < 3; ++k)
                {
                    const float c = 0.37f + 0.095f * (float) k, p = valve (k);
                    // Here too the foot is fixed, at the box top of 0.41: the stem is 0.14 tall at
                    // rest and 0.045 when fully pressed.
                    Queue (loop, r, bar, c - 0.007f, 0.27f + 0.095f * p, 0.014f, 0.14f - 0.095f * p);
                    Queue (loop, r, bar, c - 0.035f, 0.262f + 0.095f * p, 0.07f, 0.018f);
                }
                // An open trumpet shows no mute. As e rises the mute moves left into the bell: it
                // covers 0.865 to 0.99 when barely inserted and 0.765 to 0.96 when seated, so part
                // of it stays outside the bell's mouth at 0.93.
                if (instrument == trumpet && e > 0.0f)
                    Queue (loop, r, mechanism, 0.865f - 0.1f * e, 0.476f, 0.125f + 0.07f * e, 0.13f);
                break;
            case cimbasso:
                for (int k = 0; k < 4; ++k)
                {
                    const float p = valve (k);
                    Queue (loop, r, mechanism, 0.278f + 0.067f * (float) k + 0.017f * p, 0.386f + 0.058f * p, 0.044f, 0.044f);
                }
                // The fifth disc lies apart from the row but makes the same movement as the other
                // four.
                Queue (loop, r, mechanism, 0.239f + 0.017f * valve (4), 0.474f + 0.058f * valve (4), 0.044f, 0.044f);
                break;
            case frenchHorn:
                for (int k = 0; k < 3; ++k)
                {
                    const float p = valve (k);
                    Queue (loop, r, mechanism, 0.318f + 0.073f * (float) k + 0.028f * p, 0.419f + 0.072f * p, 0.047f, 0.047f);
                }
                // The hand moves left into the bell and slightly down: its right edge goes from
                // 0.925, at the bell's mouth, to 0.864 at full travel.
                Queue (loop, r, bar, 0.85f - 0.061f * e, 0.523f + 0.021f * e, 0.075f, 0.027f);
                break;
            default:
            {
                // The trombones read the same word differently: the low ten bits are the slide's
                // travel, 0 at the first tick and 1023 at the seventh.
                const float s = (float) (keyState & 1023u) / 1023.0f;
                // The rods' right end is 0.45 + 0.44s, the range over which SlideTicks places its
                // marks; at s = 0.5 they end at 0.67.
                Queue (loop, r, bar, 0.39f, 0.524f, 0.06f + 0.44f * s, 0.012f);
                Queue (loop, r, bar, 0.39f, 0.654f, 0.06f + 0.44f * s, 0.012f);
                // The bow starts 0.002 left of the rods' ends, so no gap opens between them at any
                // position, and it is tall enough to cover both rods.
                Queue (loop, r, mechanism, 0.448f + 0.44f * s, 0.521f, 0.043f, 0.147f);
                // Bits 10 and 11 are the two triggers, each either up or down: a set bit lowers
                // its mark by 0.041. The tenor draws neither.
                if (instrument == bassTrombone)
                {
                    Queue (loop, r, bar, 0.245f, 0.309f + 0.041f * (float) ((keyState >> 10) & 1u), 0.018f, 0.035f);
                    Queue (loop, r, bar, 0.375f, 0.309f + 0.041f * (float) ((keyState >> 11) & 1u), 0.018f, 0.035f);
                }
                break;
            }
        }
    }
}
