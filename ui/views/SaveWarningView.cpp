#include "ui/views/SaveWarningView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/views/MouseState.h"
#include "ui/views/SpritePlacement.h"

SaveWarningView::SaveWarningView (ModuleAPI& api, RenderComponent& component) : WarningView (api, component, {})
{
    button = nullptr;
    if (Api() != nullptr)
    {
        saveButton = Api()->CreateButtonTexture ("Save", 0);
        clearButton = Api()->CreateButtonTexture ("Clear", 0);
    }
    SetMessage ("Save patch before clearing?", {}, {});
}

bool SaveWarningView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    loop.currentColour = 0xff485d48u;
    WarningView::_Draw (area, mouse, keys, loop);

    const float pressX = static_cast<float> (mouse.x);
    const float pressY = static_cast<float> (mouse.y);
    const auto place = [&] (Texture* texture, float x) -> bool
    {
        Sprite r = area;
        r.x = area.x + x * area.w;
        r.y = area.y + 0.55f * area.h;
        r.w = 0.2f * area.w;
        r.h = 0.1f * area.h;
        const bool on = SpriteContains (r, pressX, pressY);
        PlaceButtonTexture (loop, r, texture, on);
        return on && Clicked (mouse);
    };
    if (place (saveButton, 0.3f) && Api() != nullptr)
        Api()->PostInterfaceCommand (0, InterfaceCommandKind::savePatch, {});
    if (place (clearButton, 0.5f))
    {
        if (Api() != nullptr)
            Api()->PostInterfaceCommand (0, InterfaceCommandKind::clearPatch, {});
        return false;
    }
    return true;
}
