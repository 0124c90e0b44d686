#pragma once

#include <cstdint>

class RenderLoop;
class Texture;
struct Sprite;

// The one hover light of buttons and reels: the texture's meter mask lit in a dim grey. The renderer tints a lit
// texel by the root of its light times the colour, so a bright colour turns a whole button white and washes its label
// out; this grey brightens the face and leaves the label readable.
constexpr uint32_t hoverLightColour = 0xff404040;

// Sizes the texture to the area and places it on the loop's current layer in the loop's colour, or lit by the hover
// light while lit holds. A null texture places nothing.
void PlaceButton (RenderLoop& loop, const Sprite& area, Texture* texture, bool lit);
