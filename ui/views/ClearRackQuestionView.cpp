#include "ui/views/ClearRackQuestionView.h"

#include "rack_api/ModuleAPI.h"

ClearRackQuestionView::ClearRackQuestionView (ModuleAPI& api, RenderComponent& component)
    : QuestionWarningView (api, component,
                           "The rack has changed since it was loaded or saved. Clear it and lose the changes?", "Clear",
                           "Keep")
{
    // It answers a key just pressed: it stands at once, as a question does.
    slideOffset = 0.0f;
}

bool ClearRackQuestionView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    const bool open = QuestionWarningView::_Draw (area, mouse, keys, loop);
    if (answer == Answer::yes && Api() != nullptr)
        Api()->PostInterfaceCommand (0, 2, {});
    return open;
}
