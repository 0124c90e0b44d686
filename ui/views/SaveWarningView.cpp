/*
 * Draws a warning with two buttons and turns clicks on them into commands. GoAheadOrAskToSave is
 * the way in: with an unchanged rack it runs the action at once, otherwise it queues the view,
 * which keeps the action until the second button is clicked. Saving only posts a command and
 * leaves the question open, so the action still needs its own click.
 */
#include "ui/views/SaveWarningView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"

namespace
{
    struct QuestionTexts
    {
        const char* question;
        const char* goLabel;
    };

    QuestionTexts TextsBefore (SaveWarningView::Before before)
    {
        switch (before)
        {
            case SaveWarningView::Before::loading: return { "Save patch before loading another?", "Load" };
            case SaveWarningView::Before::quitting: return { "Save patch before quitting?", "Quit" };
            case SaveWarningView::Before::clearing: break;
        }
        return { "Save patch before clearing?", "Clear" };
    }
}

SaveWarningView::SaveWarningView (ModuleAPI& api, RenderComponent& component, Before replacedBy,
                                  GoAhead whenGoingAhead)
    : WarningView (api, component, {}), before (replacedBy), goAhead (std::move (whenGoingAhead))
{
    button = nullptr;
    const auto texts = TextsBefore (before);
    if (Api() != nullptr)
    {
        saveButton = Api()->CreateButtonTexture ("Save", 0);
        goButton = Api()->CreateButtonTexture (texts.goLabel, 0);
    }
    // An empty action is replaced here, so _Draw can call goAhead without testing it.
    if (! goAhead)
        goAhead = [] (ModuleAPI& services) { services.PostInterfaceCommand (0, InterfaceCommandKind::clearPatch, {}); };
    SetMessage (texts.question, {}, {});
}

bool SaveWarningView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    loop.currentColour = 0xff485d48u;
    WarningView::_Draw (area, mouse, keys, loop);

    const float pressX = static_cast<float> (mouse.x);
    const float pressY = static_cast<float> (mouse.y);
    // Draws one button at x, a fraction of the area's width, and tells whether it was clicked. In
    // an area of 1000 by 600 at the origin, Save covers x 300 to 500 and y 330 to 390, and the
    // second button continues from 500 to 700.
    const auto place = [&] (Texture* texture, float x) -> bool
    {
        Sprite r = area;
        r.x = area.x + x * area.w;
        r.y = area.y + 0.55f * area.h;
        r.w = 0.2f * area.w;
        r.h = 0.1f * area.h;
        const bool on = SpriteContains (r, pressX, pressY);
        ::PlaceButton (loop, r, texture, on);
        return on && Clicked (mouse);
    };
    // The button is placed before Api() is tested, so it is drawn even without services.
    if (place (saveButton, 0.3f) && Api() != nullptr)
        Api()->PostInterfaceCommand (0, InterfaceCommandKind::savePatch, {});
    if (place (goButton, 0.5f))
    {
        if (Api() != nullptr)
            goAhead (*Api());
        return false;
    }
    return true;
}

void GoAheadOrAskToSave (ModuleAPI& api, RenderComponent& component, SaveWarningView::Before before,
                         SaveWarningView::GoAhead goAhead)
{
    if (api.RackChangedSinceSaved())
        component.PushView (new SaveWarningView (api, component, before, std::move (goAhead)));
    else
        goAhead (api);
}
