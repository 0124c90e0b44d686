/*
 * Places a button's texture, swapping the loop's colour for the grey while lit and restoring it
 * afterwards.
 */
#include "ui/views/HoverLight.h"

#include "ui/views/SpritePlacement.h"

void PlaceButton (RenderLoop& loop, const Sprite& area, Texture* texture, bool lit)
{
    const uint32_t colour = loop.currentColour;
    if (lit)
        loop.currentColour = hoverLightColour;
    PlaceTexture (loop, area, texture, lit ? 1.0f : 0.0f);
    loop.currentColour = colour;
}
