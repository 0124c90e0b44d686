#pragma once

#include "ui/views/View.h"

#include <array>
#include <cstdint>

class Texture;

// The preferences menu: one large button per settings screen over a dark backdrop. A button pushes its screen,
// which takes the menu's place; a click outside the menu closes it.
class PreferencesView final : public View
{
public:
    enum class Button
    {
        selectTracker,
        audioDevices,
        plugins,
        patches,
        graphics,
        dataFolder
    };

    PreferencesView (ModuleAPI& api, RenderComponent& component);

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // The buttons from the top; the Wexbow edition has no tracker choice.
    int32_t ButtonCount() const { return wexbow ? 5 : 6; }
    Button ButtonAt (int32_t row) const { return static_cast<Button> (row + (wexbow ? 1 : 0)); }
    // The button's place in the area the view is drawn in.
    static Sprite ButtonArea (const Sprite& area, int32_t row);

    const bool wexbow;

private:
    // The screens it opens outlive the menu: they are built on the API the menu was given, not on its own.
    ModuleAPI& motherApi;
    void Press (Button button);

    Texture* backdrop = nullptr;
    std::array<Texture*, 6> buttons {};
};
