/*
 * Draws a warning with two texts and two buttons from textures made once in the constructor. _Draw
 * lays them out as fractions of a centred panel, tests the mouse against the buttons and answers
 * whether the view stays open: "Ok" answers false, while "Set data folder" posts a command and
 * leaves the view standing.
 */
#include "ui/settings/WriteAccessWarningView.h"

#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/SpritePlacement.h"

#include <algorithm>

namespace
{
    constexpr int32_t warningPaletteEntry = 11;

    Texture* TextTexture (ModuleAPI* api, const std::string& text)
    {
        // Without an API or a texture the result is null, and the member that receives it stays
        // null.
        auto* texture = api != nullptr ? api->CreateTexture (1) : nullptr;
        if (texture != nullptr)
        {
            texture->SetColour (Grey (204));
            texture->DrawText (text.c_str(), 5, 1, 0.0f, 0.0f, 1.0f, 1.0f);
        }
        return texture;
    }
}

WriteAccessWarningView::WriteAccessWarningView (ModuleAPI& api, RenderComponent& component,
                                                const std::string& message, const std::string& dataFolder)
    : View (api, component, 0), folder (dataFolder)
{
    background = Api() != nullptr ? Api()->CreateTexture (1) : nullptr;
    if (background != nullptr)
    {
        background->SetColour (0xEE111111u);
        background->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    folderText = TextTexture (Api(), "Data folder: " + folder);
    messageText = TextTexture (Api(), message);
    if (Api() != nullptr)
    {
        setFolderButton = Api()->CreateButtonTexture ("Set data folder", 0);
        okButton = Api()->CreateButtonTexture ("Ok", 0);
    }
}

WriteAccessWarningView::~WriteAccessWarningView() = default;

bool WriteAccessWarningView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    loop.currentColour = loop.palette[warningPaletteEntry];
    PlaceTexture (loop, area, background);

    // The panel takes its size from the shorter side, so it keeps its proportions whatever the
    // area: 1000 by 600 at the origin gives a 600 by 360 panel at (200, 120), and the message then
    // starts at (230, 156).
    const float side = std::min (area.w, area.h);
    Sprite panel = area;
    panel.x = area.x + 0.5f * (area.w - side);
    panel.w = side;
    panel.h = 0.6f * side;
    panel.y = area.y + 0.5f * (area.h - panel.h);
    const auto at = [&panel] (float x, float y, float w, float h)
    {
        Sprite r = panel;
        r.x = panel.x + x * panel.w;
        r.y = panel.y + y * panel.h;
        r.w = w * panel.w;
        r.h = h * panel.h;
        return r;
    };
    PlaceTexture (loop, at (0.05f, 0.1f, 0.8f, 0.25f), messageText);
    PlaceTexture (loop, at (0.05f, 0.4f, 0.8f, 0.1f), folderText);

    const bool click = mouse.clicked > 0 && mouse.mouseTaken == 0;
    const auto button = [&] (Texture* texture, float x)
    {
        const Sprite r = at (x, 0.7f, 0.35f, 0.12f);
        const bool over = SpriteContains (r, static_cast<float> (mouse.x), static_cast<float> (mouse.y));
        PlaceButton (loop, r, texture, over);
        return over && click;
    };
    // The button call stands first because it also draws; behind a failed Api() test it would be
    // skipped.
    if (button (setFolderButton, 0.1f) && Api() != nullptr)
        Api()->PostInterfaceCommand (0, InterfaceCommandKind::selectFolder, "datafolder");
    return ! button (okButton, 0.55f);
}
