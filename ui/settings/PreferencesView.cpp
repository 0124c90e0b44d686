/*
 * Shows a column of buttons in the middle of the area and turns a click on one into its settings
 * screen, or for the data folder into a file browser window. _Draw works on rows: ButtonArea gives
 * a row's place and ButtonAt turns the row into the button that picks both the texture and the
 * action in Press. The view keeps no state between frames except its textures, and _Draw's result
 * tells whether the menu stays open.
 */
#include "ui/settings/PreferencesView.h"

#include "common/DataFolder.h"
#include "rack_api/ModuleAPI.h"
#include "ui/render/Texture.h"
#include "ui/settings/DirectoriesView.h"
#include "ui/settings/FactoriesView.h"
#include "ui/settings/GraphicsSettingsView.h"
#include "ui/settings/ProductSelectorView.h"
#include "ui/views/HoverLight.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"
#include "ui/views/SpritePlacement.h"

#include <juce_core/juce_core.h>

namespace
{
    // An API without product info counts as not being this edition, so all six buttons are shown.
    bool IsWexbow (ModuleAPI& api)
    {
        const ProductInfo* product = api.GetProductInfo();
        return product != nullptr && product->productName == "Wexbow";
    }

    Sprite MenuPanel (const Sprite& area)
    {
        Sprite panel = area;
        panel.x = area.x + 0.25f * area.w;
        panel.y = area.y + 0.25f * area.h;
        panel.w = 0.5f * area.w;
        panel.h = 0.5f * area.h;
        return panel;
    }
}

PreferencesView::PreferencesView (ModuleAPI& api, RenderComponent& component)
    : View (api, component, 1), wexbow (IsWexbow (api)), motherApi (api)
{
    if (Api() == nullptr)
        return;
    backdrop = Api()->CreateTexture (1);
    if (backdrop != nullptr)
    {
        backdrop->SetColour (0xd0000000u);
        backdrop->DrawRectangle (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    const char* const texts[] = { "SELECT TRACKER", "AUDIO DEVICES", "PLUGINS", "PATCHES", "GRAPHICS & UI", "DATA FOLDER" };
    // Textures are indexed by the Button value, not by row, so the texts must keep the enum's
    // order. In the Wexbow edition row 0 shows buttons[1], "AUDIO DEVICES".
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i] = Api()->CreateButtonTexture (texts[i], 0);
}

Sprite PreferencesView::ButtonArea (const Sprite& area, int32_t row)
{
    const Sprite panel = MenuPanel (area);
    // The height is split in six even when five buttons are shown. In a panel 600 high, row 2
    // starts 201 below the top and is 98 high, which leaves a gap of 2 before row 3.
    const float rowHeight = panel.h / 6.0f;
    Sprite button = panel;
    button.x = panel.x + 0.01f * panel.w;
    button.y = panel.y + (float) row * rowHeight + 0.01f * rowHeight;
    button.w = 0.98f * panel.w;
    button.h = 0.98f * rowHeight;
    return button;
}

bool PreferencesView::_Draw (const Sprite& area, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    const float mouseX = (float) (mouse.x + (mouse.dragging != 0 ? mouse.dragDistanceX : 0));
    const float mouseY = (float) (mouse.y + (mouse.dragging != 0 ? mouse.dragDistanceY : 0));
    const Sprite& screen = loop.screen;
    // The light's place is a fraction of the whole screen, not of this view's area; an empty
    // screen gives 0 instead of a division by zero.
    PlaceLight (loop, screen.w > 0.0f ? (mouseX - screen.x) / screen.w : 0.0f,
                screen.h > 0.0f ? (mouseY - screen.y) / screen.h : 0.0f, 0.25f, 0.1f);
    PlaceTexture (loop, area, backdrop);

    const bool click = mouse.clicked > 0 && mouse.mouseTaken == 0;
    for (int32_t row = 0; row < ButtonCount(); ++row)
    {
        const Sprite button = ButtonArea (area, row);
        const bool over = SpriteContains (button, (float) mouse.x, (float) mouse.y);
        PlaceButton (loop, button, buttons[(size_t) ButtonAt (row)], over);
        if (over && click)
            Press (ButtonAt (row));
    }
    // A free click outside the panel gives false. The gaps between buttons belong to the panel, so
    // a click there does nothing and the menu stays.
    return ! (click && ! SpriteContains (MenuPanel (area), (float) mouse.x, (float) mouse.y));
}

void PreferencesView::Press (Button button)
{
    ModuleAPI& api = motherApi;
    switch (button)
    {
        case Button::selectTracker: renderComponent->PushView (new ProductSelectorView (api, *renderComponent, 1)); break;
        case Button::audioDevices: renderComponent->OpenNamedView ("AudioDevices", 0); break;
        case Button::plugins: renderComponent->PushView (new DirectoriesView (api, *renderComponent)); break;
        case Button::patches: renderComponent->PushView (new FactoriesView (api, *renderComponent)); break;
        case Button::graphics: renderComponent->PushView (new GraphicsSettingsView (api, *renderComponent)); break;
        case Button::dataFolder: juce::File (ResolveDataFolder ({})).revealToUser(); break;
    }
}
