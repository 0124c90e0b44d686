/*
 * Draws line pictures of saxophones and other reed instruments into a texture, and queues the
 * moving key mark that goes with them. Each drawing starts from a box in its own picture units,
 * which PicturePlacement turns into an offset and a scale; a Pen then applies these to each stroke
 * and hole. The drawing functions return the same placement, with or without a texture, so a
 * caller can map further picture points. The key mark leaves the picture's texture alone: it is
 * two sprites placed as fractions of an area, so it can move without a redraw.
 */
#include "instruments/reeds/WindPictures.h"

#include "modules/framework/PanelWidgets.h"
#include "ui/render/Sprite.h"
#include "ui/render/Texture.h"
#include "ui/views/RenderLoop.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

namespace reeds
{
    namespace
    {
        using Point = std::pair<float, float>;

        // Multiplying by 0x010101 copies the rounded level into the three low bytes, under a full
        // alpha byte. Grey (0.78f) gives 198.9, rounded to 199, hence 0xffc7c7c7. g has to stay
        // within 0 to 1: a level of 256 would carry into the alpha.
        uint32_t Grey (float g)
        {
            return 0xff000000u + (uint32_t) std::lroundf (g * 255.0f) * 0x010101u;
        }

        // Strokes and holes in picture units, placed on the texture.
        struct Pen
        {
            // A reference cannot be null, so the drawing functions test their texture pointer
            // before they build a Pen.
            Texture& texture;
            std::array<float, 4> place;
            // Handed on without the placement's scale, so strokes are equally thick whatever the
            // size of the box.
            float width;
            uint32_t holeColour;
            float holeLine;

            float X (float px) const { return place[0] + place[2] * px; }
            float Y (float py) const { return place[1] + place[3] * py; }

            void Line (Point a, Point b) const
            {
                // No colour is passed here: strokes rely on the SetColour call made before the
                // first one, while holes bring their own colour.
                texture.DrawLine (X (a.first), Y (a.second), X (b.first), Y (b.second), width);
            }
            // Joins neighbours, so n points give n - 1 lines and the shape stays open unless the
            // last point repeats the first. The list must hold at least one point, because the
            // loop looks one past the first before comparing.
            void Polyline (std::initializer_list<Point> points) const
            {
                for (auto p = points.begin(); p + 1 != points.end(); ++p)
                    Line (*p, *(p + 1));
            }
            void Hole (float px, float py, float w, float h) const
            {
                // A size takes the scale alone; the offset belongs only to positions.
                texture.DrawEllipseIn (holeColour, X (px), Y (py), place[2] * w, place[3] * h, holeLine);
            }
        };

        // Each row encloses the points drawn for its position: position 0 spans x 0.08 to 0.84 and
        // y 0.20 to 0.74. A point moved outside its box would leave the area that the placement
        // fits, so change both together.
        constexpr float saxBoxes[4][4] = { { 0.08f, 0.20f, 0.76f, 0.54f }, { 0.10f, 0.25f, 0.74f, 0.49f },
                                           { 0.17f, 0.25f, 0.69f, 0.49f }, { 0.10f, 0.25f, 0.79f, 0.48f } };
    }

    // Position 0 as an example: sx = 0.9 / 0.76 = 1.184 and sy = 0.76 / 0.54 = 1.407, so x =
    // -0.045 and y = -0.221. The box's left edge 0.08 then lands at 0.05 and its top 0.20 at 0.06.
    // Width and height must not be zero.
    std::array<float, 4> PicturePlacement (const float (&box)[4])
    {
        const float sx = 0.9f / box[2];
        // The picture may be stretched upwards by at most 1.25 against its width. For position 3
        // that limit decides: 1.25 * 1.139 = 1.424 is below 0.76 / 0.48 = 1.583, and the drawing
        // ends up 0.68 high.
        const float sy = std::min (1.25f * sx, 0.76f / box[3]);
        return { 0.5f - (box[0] + 0.5f * box[2]) * sx, 0.44f - (box[1] + 0.5f * box[3]) * sy, sx, sy };
    }

    std::array<float, 2> SaxKeyAnchor (int32_t position)
    {
        return position == 3 ? std::array<float, 2> { 0.272f, 0.288f } : std::array<float, 2> { 0.421f, 0.332f };
    }

    std::array<float, 4> DrawSaxPicture (Texture* texture, int32_t position)
    {
        // Must come before the table lookups, as position indexes both saxBoxes and bells.
        position = std::clamp (position, 0, 3);
        const auto place = PicturePlacement (saxBoxes[position]);
        if (texture == nullptr)
            return place;
        const Pen pen { *texture, place, 0.018f, Grey (0.86f), 0.006f };
        texture->SetColour (Grey (0.78f));
        // The straight body is drawn and returned from separately, since bells below has rows for
        // positions 0 to 2 only.
        if (position == 3)
        {
            pen.Line ({ 0.10f, 0.25f }, { 0.22f, 0.28f });
            pen.Line ({ 0.10f, 0.25f }, { 0.21f, 0.32f });
            pen.Line ({ 0.22f, 0.28f }, { 0.76f, 0.53f });
            pen.Line ({ 0.21f, 0.32f }, { 0.70f, 0.61f });
            pen.Line ({ 0.76f, 0.53f }, { 0.89f, 0.54f });
            pen.Line ({ 0.70f, 0.61f }, { 0.77f, 0.73f });
            pen.Line ({ 0.77f, 0.73f }, { 0.89f, 0.54f });
            for (int k = 0; k < 5; ++k)
                pen.Hole (0.29f + 0.082f * k, 0.33f + 0.043f * k, 0.033f, 0.028f);
            return place;
        }
        // Only the neck differs in shape between these three. Each ends at (0.40, 0.35), where the
        // shared body outline begins.
        if (position == 0)
            pen.Polyline ({ { 0.08f, 0.31f }, { 0.19f, 0.27f }, { 0.27f, 0.35f }, { 0.32f, 0.35f }, { 0.33f, 0.23f },
                            { 0.38f, 0.20f }, { 0.42f, 0.23f }, { 0.40f, 0.35f } });
        else if (position == 1)
            pen.Polyline ({ { 0.10f, 0.33f }, { 0.21f, 0.27f }, { 0.28f, 0.29f }, { 0.33f, 0.25f }, { 0.37f, 0.27f },
                            { 0.40f, 0.35f } });
        else
            pen.Polyline ({ { 0.19f, 0.25f }, { 0.33f, 0.25f }, { 0.40f, 0.35f } });
        // Heights of the four bell points that vary, in drawing order. Within a row they shift
        // together, 0.08 lower from position 0 to 1 and 0.06 lower from 1 to 2, so the bell keeps
        // its shape.
        constexpr float bells[3][4] = { { 0.39f, 0.31f, 0.35f, 0.41f }, { 0.47f, 0.39f, 0.43f, 0.49f },
                                        { 0.53f, 0.45f, 0.49f, 0.55f } };
        const auto& b = bells[position];
        pen.Polyline ({ { 0.40f, 0.35f }, { 0.48f, 0.66f }, { 0.55f, 0.74f }, { 0.65f, 0.73f }, { 0.72f, 0.63f },
                        { 0.74f, b[0] } });
        // Takes over at the point where the outer edge stopped, rounds the bell and returns up the
        // inner edge, ending 0.04 to the right of the body's start.
        pen.Polyline ({ { 0.74f, b[0] }, { 0.84f, b[1] }, { 0.60f, b[2] }, { 0.66f, b[3] }, { 0.64f, 0.62f },
                        { 0.59f, 0.67f }, { 0.55f, 0.64f }, { 0.44f, 0.35f } });
        for (int k = 0; k < 4; ++k)
            pen.Hole (0.397f + 0.023f * k, 0.39f + 0.06f * k, 0.04f, 0.032f);
        return place;
    }

    std::array<float, 4> DrawReedPicture (Texture* texture, const ReedInstrument& row)
    {
        const auto place = PicturePlacement (row.box);
        if (texture == nullptr)
            return place;
        const Pen pen { *texture, place, 0.014f, Grey (0.91f), 0.004f };
        texture->SetColour (Grey (0.78f));
        switch (row.id)
        {
            case 0: // English horn: double reed, bent bocal, body and the pear-shaped bell.
                pen.Line ({ 0.08f, 0.34f }, { 0.14f, 0.36f });
                pen.Line ({ 0.08f, 0.36f }, { 0.14f, 0.37f });
                pen.Polyline ({ { 0.14f, 0.36f }, { 0.20f, 0.35f }, { 0.27f, 0.40f } });
                pen.Line ({ 0.14f, 0.37f }, { 0.26f, 0.42f });
                pen.Line ({ 0.27f, 0.40f }, { 0.70f, 0.55f });
                pen.Line ({ 0.26f, 0.42f }, { 0.69f, 0.59f });
                // This edge and the next both end at (0.91, 0.63), which closes the bell; that
                // point has to move in both.
                pen.Polyline ({ { 0.70f, 0.55f }, { 0.79f, 0.53f }, { 0.89f, 0.58f }, { 0.91f, 0.63f } });
                pen.Polyline ({ { 0.69f, 0.59f }, { 0.76f, 0.68f }, { 0.86f, 0.70f }, { 0.91f, 0.63f } });
                for (int k = 0; k < 5; ++k)
                    pen.Hole (0.36f + 0.062f * k, 0.438f + 0.025f * k, 0.024f, 0.027f);
                break;
            case 1: // Bassoon: bocal, the wing and butt joints down, the long joint and bell back up.
                pen.Polyline ({ { 0.16f, 0.42f }, { 0.24f, 0.34f }, { 0.33f, 0.33f }, { 0.40f, 0.38f } });
                pen.Line ({ 0.40f, 0.38f }, { 0.58f, 0.64f });
                pen.Line ({ 0.44f, 0.36f }, { 0.62f, 0.62f });
                pen.Polyline ({ { 0.58f, 0.64f }, { 0.60f, 0.66f }, { 0.66f, 0.66f }, { 0.68f, 0.63f } });
                pen.Line ({ 0.62f, 0.62f }, { 0.64f, 0.60f });
                pen.Line ({ 0.68f, 0.63f }, { 0.68f, 0.26f });
                pen.Line ({ 0.64f, 0.60f }, { 0.64f, 0.28f });
                pen.Line ({ 0.63f, 0.26f }, { 0.72f, 0.26f });
                for (int k = 0; k < 5; ++k)
                    pen.Hole (0.46f + 0.032f * k, 0.432f + 0.043f * k, 0.021f, 0.022f);
                break;
            case 2: // Oboe.
                pen.Line ({ 0.10f, 0.31f }, { 0.20f, 0.35f });
                pen.Line ({ 0.10f, 0.33f }, { 0.20f, 0.36f });
                pen.Line ({ 0.20f, 0.35f }, { 0.27f, 0.36f });
                pen.Line ({ 0.20f, 0.36f }, { 0.27f, 0.39f });
                pen.Line ({ 0.27f, 0.36f }, { 0.75f, 0.54f });
                pen.Line ({ 0.27f, 0.39f }, { 0.73f, 0.61f });
                pen.Line ({ 0.75f, 0.54f }, { 0.83f, 0.54f });
                pen.Line ({ 0.73f, 0.61f }, { 0.80f, 0.68f });
                pen.Line ({ 0.80f, 0.68f }, { 0.83f, 0.54f });
                for (int k = 0; k < 6; ++k)
                    pen.Hole (0.35f + 0.057f * k, 0.402f + 0.024f * k, 0.021f, 0.025f);
                break;
            case 4: // Bass clarinet: mouthpiece, the crook bending down, body and the upturned bell.
                pen.Line ({ 0.20f, 0.28f }, { 0.27f, 0.28f });
                pen.Line ({ 0.20f, 0.28f }, { 0.27f, 0.31f });
                pen.Polyline ({ { 0.27f, 0.28f }, { 0.33f, 0.28f }, { 0.38f, 0.31f }, { 0.42f, 0.36f } });
                pen.Polyline ({ { 0.27f, 0.31f }, { 0.32f, 0.31f }, { 0.36f, 0.34f }, { 0.39f, 0.38f } });
                pen.Line ({ 0.42f, 0.36f }, { 0.66f, 0.62f });
                pen.Line ({ 0.39f, 0.38f }, { 0.62f, 0.65f });
                pen.Polyline ({ { 0.66f, 0.62f }, { 0.72f, 0.63f }, { 0.78f, 0.58f }, { 0.82f, 0.51f } });
                pen.Polyline ({ { 0.62f, 0.65f }, { 0.68f, 0.70f }, { 0.76f, 0.68f }, { 0.82f, 0.60f }, { 0.82f, 0.51f } });
                for (int k = 0; k < 6; ++k)
                    pen.Hole (0.46f + 0.031f * k, 0.404f + 0.038f * k, 0.021f, 0.023f);
                break;
            default: // The clarinets in Bb (id 3) and Eb (id 5), the Eb 0.1 shorter.
            {
                // E is the x where the body's upper edge meets the bell: 0.76 for the longer body,
                // 0.66 for id 5. The bell is drawn relative to E, so it moves along unchanged.
                const float L = row.id == 5 ? 0.39f : 0.49f, E = 0.27f + L;
                pen.Line ({ 0.09f, 0.31f }, { 0.19f, 0.32f });
                pen.Line ({ 0.09f, 0.31f }, { 0.19f, 0.37f });
                pen.Line ({ 0.19f, 0.32f }, { 0.27f, 0.35f });
                pen.Line ({ 0.19f, 0.37f }, { 0.25f, 0.40f });
                pen.Line ({ 0.27f, 0.35f }, { E, 0.54f });
                pen.Line ({ 0.25f, 0.40f }, { E - 0.02f, 0.59f });
                pen.Line ({ E, 0.54f }, { E + 0.08f, 0.53f });
                pen.Line ({ E - 0.02f, 0.59f }, { E + 0.03f, 0.68f });
                pen.Line ({ E + 0.03f, 0.68f }, { E + 0.08f, 0.53f });
                pen.Line ({ 0.24f, 0.34f }, { 0.22f, 0.39f });
                pen.Line ({ 0.31f, 0.37f }, { 0.29f, 0.42f });
                pen.Line ({ 0.27f + 0.61f * L, 0.47f }, { 0.25f + 0.61f * L, 0.52f });
                // Only x scales with L, so the holes close up on the shorter body: the last lies
                // at x 0.623 or 0.551, with y 0.506 in both.
                for (int k = 0; k < 6; ++k)
                    pen.Hole (0.27f + L * (0.14f + 0.116f * k), 0.396f + 0.022f * k, 0.019f, 0.023f);
                break;
            }
        }
        return place;
    }

    void DrawReedKeyMark (RenderLoop& loop, const Sprite& area, Texture* bar, uint32_t keyState, float ax, float ay)
    {
        // A key state of 0 leaves the mark at rest and 255 lifts it by 0.044 of the area's height.
        const float d = (float) keyState / 255.0f * 0.044f;
        const float X = area.x, Y = area.y, W = area.w, H = area.h;
        // The top rises by d while the height grows by d, so the foot stays at ay + 0.023: the
        // stem lengthens instead of moving.
        Sprite stem { X + W * (ax - 0.005f), Y + H * (ay - d), W * 0.01f, H * (0.023f + d) };
        // Half its height, 0.007, is taken off so that the pad stays centred on the stem's top at
        // any lift.
        Sprite pad { X + W * (ax - 0.024f), Y + H * (ay - 0.007f - d), W * 0.048f, H * 0.014f };
        stem.kind = pad.kind = area.kind;
        QueueTextured (loop, stem, bar);
        QueueTextured (loop, pad, bar);
    }
}
