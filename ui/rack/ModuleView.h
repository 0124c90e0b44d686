#pragma once

#include "rack_api/ModuleAPI.h"
#include "ui/views/View.h"

#include <memory>

// One slot's own view shown inside the rack instead of the modules, slightly inset; it closes when another patch
// is loaded.
class ModuleView final : public View
{
public:
    ModuleView (ModuleAPI& api, RenderComponent& component, int32_t hostId);
    ~ModuleView() override;

    bool IsTopLevel() const override { return false; }
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    const int32_t hostId;
    std::unique_ptr<View> inner;

private:
    CurrentPatch shownPatch;
    CurrentPatch patch;
};
