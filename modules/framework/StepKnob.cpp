#include "modules/framework/StepKnob.h"

#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <algorithm>
#include <cmath>

namespace
{
    uint32_t OpaqueGreyOf (float level)
    {
        const auto g = (uint32_t) std::lround (255.0f * std::clamp (level, 0.0f, 1.0f));
        return 0xff000000u | g << 16 | g << 8 | g;
    }
}

void DrawStepKnob (Texture& texture, const Style* style, const char* label, const char* valueText, int32_t steps,
                   float value)
{
    const Style s = style != nullptr ? *style : Style {};
    const int32_t n = std::abs (steps);
    value = std::clamp (value, 0.0f, 1.0f);
    if (n >= 2)
        value = std::round (value * (float) (n - 1)) / (float) (n - 1);

    // Positions are fractions of the texture: across, the dial's radius of r heights is r / 2 of the width. The label
    // takes the whole width above the dial and the value, so that it reads at the size of the rack's other labels.
    constexpr float cx = 0.22f, cy = 0.72f, radius = 0.27f;
    texture.DrawRectangleIn (OpaqueGreyOf (s.backgroundLevel), 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawPlaneMeterRect (2, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture.DrawMeterSweep (cx, cy, 0.8f * radius, radius, 0);
    texture.DrawEllipseIn (OpaqueGreyOf (0.0f), cx - 0.37f * radius, cy - 0.74f * radius, 0.74f * radius,
                           1.48f * radius, 0.0f);
    texture.DrawEllipseIn (OpaqueGreyOf (s.accentLevel), cx - 0.37f * radius, cy - 0.74f * radius, 0.74f * radius,
                           1.48f * radius, 0.04f);

    constexpr float pi = 3.14159265358979f;
    const float phi = 1.2f * pi + 1.6f * pi * value - 0.5f * pi;
    texture.DrawLineIn (OpaqueGreyOf (s.textLevel), cx + 0.35f * radius * std::cos (phi),
                        cy + 0.7f * radius * std::sin (phi), cx + 0.1f * radius * std::cos (phi),
                        cy + 0.2f * radius * std::sin (phi), 0.06f);

    if (label != nullptr && label[0] != 0)
        texture.DrawTextIn (label, OpaqueGreyOf (s.textLevel), 0.0f, 0.0f, 1.0f, 0.46f);
    if (valueText != nullptr)
        texture.DrawTextIn (valueText, OpaqueGreyOf (s.valueLevel), 0.42f, 0.46f, 0.56f, 0.54f);
}

std::string SignedStepText (int32_t value)
{
    return value > 0 ? "+" + std::to_string (value) : std::to_string (value);
}
