#pragma once

#include "ui/views/WarningView.h"

// Asks whether to save the patch before clearing it: "Save" saves and stays, "Clear" clears and closes, Escape
// closes without clearing.
class SaveWarningView final : public WarningView
{
public:
    SaveWarningView (ModuleAPI& api, RenderComponent& component);
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    Texture* saveButton = nullptr;
    Texture* clearButton = nullptr;
};
