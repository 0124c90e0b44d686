#include "ui/views/View.h"

#include "rack_api/ModuleAPI.h"
#include "ui/views/KeyState.h"
#include "ui/views/RenderComponent.h"

#include <algorithm>
#include <cmath>

View::View (ModuleAPI& api, RenderComponent& component, int32_t viewLayer)
    : ownApi (api.CreateModuleAPI()), renderComponent (&component), layer (viewLayer)
{
    const double x = static_cast<int> (component.framesPerSecond) / 40.0;
    if (x < 0.0001)
        slideDecay = 0.5f;
    else
    {
        const float decay = static_cast<float> (std::exp (std::log (0.5) / x));
        slideDecay = std::isnormal (decay) && decay > 0.0f ? decay : 0.0001f;
    }
}

View::~View() = default;

bool View::Draw (const Sprite& area, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
                 RenderLoop& loop)
{
    for (const auto& event : keys.events)
        if (event.keyCode == 27 && event.modifiers == 0)
            return false;

    Sprite moved = area;
    moved.x += (fromTheRight ? 1.0f : -1.0f) * slideOffset * area.w;
    slideOffset = std::max (0.0f, std::min (slideOffset - 0.01f, slideDecay * slideOffset));
    return DrawContent (moved, extra, mouse, keys, loop);
}

bool View::DrawContent (const Sprite& area, const Sprite&, const MouseState& mouse, const KeyState& keys,
                        RenderLoop& loop)
{
    return _Draw (area, mouse, keys, loop);
}
