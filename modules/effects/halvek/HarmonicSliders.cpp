/*
 * Builds the shared slider faces in two stages: the Draw functions paint the header, groove and
 * handle textures, and PlaceHarmonicSlider queues groove and handle as sprites and passes the
 * mouse on. A slider's value only moves the handle's sprite; the handle texture itself carries no
 * value.
 */
#include "modules/effects/halvek/HarmonicSliders.h"

#include "modules/framework/PanelWidgets.h"
#include "modules/framework/SkelmorModule.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>
#include <string>

Sprite HarmonicSliderColumn (const Sprite& area, float left, float inner, int32_t i)
{
    Sprite column = area;
    // With inner 720, columns are 80 wide and 90 apart, which leaves gaps of 10.
    column.x = area.x + left + (float) i * 0.125f * inner;
    column.w = inner / 9.0f;
    return column;
}

bool PlaceHarmonicSlider (SkelmorModule& module, const Sprite& column, int32_t index, float v, Texture* groove,
                          const MouseState& mouse, RenderLoop& loop, bool registerArea)
{
    const float c = column.w;
    const float height = column.h;
    Sprite channel = column;
    channel.x = column.x + 0.335f * c;
    channel.w = 0.33f * c;
    QueueTextured (loop, channel, groove);

    Sprite handle = column;
    // The handle's centre marks the value and travels the full column, so half the handle
    // overhangs at either end: with height 100, v = 1 spans -20 to 20 and v = 0 spans 80 to 120.
    handle.y = column.y + (0.8f - v) * height;
    handle.h = 0.4f * height;
    // Keeps the handle twice as tall as wide about the same centre. At height 100, a column 30
    // wide gives a handle of 20 by 40, and one 10 wide gives 10 by 20, moved down by 10.
    if (c / handle.h > 0.5f)
    {
        handle.w = 0.2f * height;
        handle.x = column.x + 0.5f * (c - handle.w);
    }
    else
    {
        handle.h = 2.0f * c;
        handle.y += 0.5f * (0.4f * height - handle.h);
    }

    const bool changed = HandleSliderMouse (module, column, index, mouse, false);
    QueueTextured (loop, handle, module.parameterTextures[index]);
    if (registerArea)
        RegisterParameterArea (module, 0, index, handle);
    return changed;
}

namespace
{
    uint32_t HarmonicGrey (float level)
    {
        // Clamping keeps a highlighted level above 1 from spilling into the next colour byte; 0.85
        // gives 217, so 0xffd9d9d9.
        const auto grey = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        return 0xff000000u | grey << 16 | grey << 8 | grey;
    }
}

void DrawHarmonicHeader (SkelmorModule& module, const char* const (&intervals)[8], const char* lastName, float left,
                         float width, float nameY, float intervalY)
{
    Texture* header = module.headerTexture;
    if (header == nullptr)
        return;
    const Style* style = module.GetStyle();
    const float s = style != nullptr ? style->textLevel : 0.85f;
    for (int32_t i = 0; i < 8; ++i)
    {
        header->SetColour (HarmonicGrey (s));
        const std::string name = i == 7 ? lastName : "H" + std::to_string (i + 1);
        const float x = left + (float) i * width;
        header->DrawText (name.c_str(), 1, 1, x, nameY, width, 0.27f);
        const bool flat = i == 6;
        header->DrawText (intervals[i], 1, flat ? 1 : 0, x, intervalY, width, flat ? 0.25f : 0.27f);
    }
}

void DrawSliderGroove (Texture* groove)
{
    if (groove == nullptr)
        return;
    groove->Clear();
    groove->DrawRoundedRectIn (HarmonicGrey (26.0f / 255.0f), 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.0f);
}

void DrawSliderHandle (Texture& texture, const Style* style, bool highlight)
{
    const float level = (style != nullptr ? style->textLevel : 0.85f) + (highlight ? 0.15f : 0.0f);
    texture.DrawRoundedRectIn (HarmonicGrey (level), 0.05f, 0.02f, 0.9f, 0.96f, 0.25f, 0.0f);
    // The dark line crosses the handle's centre, the point that marks the value.
    texture.DrawLineIn (0xff1a1a1a, 0.15f, 0.5f, 0.85f, 0.5f, 0.06f);
}
