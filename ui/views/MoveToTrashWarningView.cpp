/*
 * Asks about one file with two buttons, draws the question on a panel and keeps the answer in a
 * member, returning false from _Draw once there is one.
 */
#include "ui/views/MoveToTrashWarningView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/views/MouseState.h"
#include "ui/views/SpritePlacement.h"

#include <algorithm>

MoveToTrashWarningView::MoveToTrashWarningView (ModuleAPI& api, RenderComponent& component, const juce::String& file)
    : WarningView (api, component, {}), path (file)
{
    button = nullptr;
    if (Api() != nullptr)
    {
        trashButton = Api()->CreateButtonTexture ("Move to Trash", 0);
        keepButton = Api()->CreateButtonTexture ("Keep", 0);
    }
    const auto name = juce::File::createFileWithoutCheckingPath (path).getFileName();
    SetMessage ("Move \"" + name.toStdString() + "\" to the trash?", {}, {});
}

bool MoveToTrashWarningView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    MouseState m = mouse;
    if (! armed)
    {
        // The frame of the release still carries the click, so arming waits for a later frame with
        // neither button nor click. Until then the click is blanked in the copy that the panel and
        // both buttons are given.
        armed = mouse.buttonDown == 0 && mouse.clicked == 0;
        m.clicked = 0;
    }

    const float side = std::min (area.w, area.h);
    const Sprite panel = PlacePanel (area, m, loop, 0.25f, 0.1f, side, side / 2.5f);
    Sprite text = panel;
    text.y = panel.y + 0.1f * panel.h;
    text.h = 0.5f * panel.h;
    PlaceTexture (loop, text, messageText);

    const bool trash = PlaceButton (trashButton, panel, 0.15f, 0.7f, 0.3f, 0.15f, m, loop);
    const bool keep = PlaceButton (keepButton, panel, 0.55f, 0.7f, 0.3f, 0.15f, m, loop);
    if (trash)
        answer = Answer::trash;
    else if (keep)
        answer = Answer::keep;
    return answer == Answer::none;
}
