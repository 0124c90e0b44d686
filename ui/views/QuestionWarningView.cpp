#include "ui/views/QuestionWarningView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/views/MouseState.h"
#include "ui/views/SpritePlacement.h"

#include <algorithm>

QuestionWarningView::QuestionWarningView (ModuleAPI& api, RenderComponent& component, const std::string& question,
                                          const std::string& yesLabel, const std::string& noLabel)
    : WarningView (api, component, {})
{
    button = nullptr;
    if (Api() != nullptr)
    {
        yesButton = Api()->CreateButtonTexture (yesLabel, 0);
        noButton = Api()->CreateButtonTexture (noLabel, 0);
    }
    SetMessage (question, {}, {});
}

bool QuestionWarningView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    MouseState m = mouse;
    if (! armed)
    {
        armed = mouse.buttonDown == 0 && mouse.clicked == 0;
        m.clicked = 0;
    }

    const float side = std::min (area.w, area.h);
    const Sprite panel = PlacePanel (area, m, loop, 0.25f, 0.1f, side, side / 2.5f);
    Sprite text = panel;
    text.y = panel.y + 0.1f * panel.h;
    text.h = 0.5f * panel.h;
    PlaceTexture (loop, text, messageText);

    const bool yes = PlaceButton (yesButton, panel, 0.15f, 0.7f, 0.3f, 0.15f, m, loop);
    const bool no = PlaceButton (noButton, panel, 0.55f, 0.7f, 0.3f, 0.15f, m, loop);
    if (yes)
        answer = Answer::yes;
    else if (no)
        answer = Answer::no;
    return answer == Answer::none;
}
