#pragma once

#include "instruments/reeds/ReedSection.h"

#include <array>
#include <cstdint>

class RenderLoop;
class Texture;
struct Sprite;

namespace reeds
{
    // Where a drawing of box (left, top, width, height) lands on the picture texture: {x, y, sx, sy}, a picture
    // point (px, py) at (x + sx·px, y + sy·py). The box is centred at (0.5, 0.44), 0.9 of the texture wide and at
    // most 0.76 high.
    std::array<float, 4> PicturePlacement (const float (&box)[4]);

    // The line drawing of saxophone position (0 baritone .. 3 soprano) and of a reed row; return the placement.
    std::array<float, 4> DrawSaxPicture (Texture* texture, int32_t position);
    std::array<float, 4> DrawReedPicture (Texture* texture, const ReedInstrument& row);

    // The saxophones' register key anchors by position.
    std::array<float, 2> SaxKeyAnchor (int32_t position);

    // The register key at anchor (ax, ay) of the picture frame area, lifted by the key state's low byte: a stem and
    // a pad, two sprites of the bar texture.
    void DrawReedKeyMark (RenderLoop& loop, const Sprite& area, Texture* bar, uint32_t keyState, float ax, float ay);
}
