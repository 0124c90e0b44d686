#pragma once

#include "ui/render/Sprite.h"

#include <cstdint>

class RenderLoop;
class Texture;

namespace brass
{
    // Where a brass picture lands in its texture: picture point (px, py) is recorded at (x + sx·px, y + sy·py).
    struct BrassPicturePlacement
    {
        Texture* texture = nullptr;
        float x = 0.0f, y = 0.0f, sx = 1.0f, sy = 1.0f;
    };

    // The rectangle at picture point (x, y) of size (w, h) within the frame r, a negative extent made positive by
    // moving the origin by it.
    Sprite PictureSprite (const Sprite& r, float x, float y, float w, float h);

    // Records the grey line drawing of brass instrument i (0 tuba .. 6 trumpet) into the placement's texture, without
    // clearing it or drawing a background.
    void DrawBrassPicture (const BrassPicturePlacement& placement, int32_t instrument);

    // Queues the moving marks of instrument i over its picture framed by r, from its key state: the pistons, rotors or
    // slide (with the bass trombone's triggers), and the trumpet's straight mute or the horn's hand at extra (0..1).
    // The pistons, tubes, triggers and hand show the bar texture; the mechanism texture, filled once with the
    // instrument's mute, rotor or slide bend when it is empty, shows the rest (the tuba and flugelhorn use none).
    void DrawBrassMarks (RenderLoop& loop, const Sprite& r, int32_t instrument, uint32_t keyState, Texture* bar,
                         Texture* mechanism, float extra);
}
