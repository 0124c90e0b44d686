#pragma once

#include "ui/views/QuestionWarningView.h"

// Asks before a new, empty rack replaces one that changed since it was loaded or saved; "Clear" posts the clearing.
class ClearRackQuestionView final : public QuestionWarningView
{
public:
    ClearRackQuestionView (ModuleAPI& api, RenderComponent& component);
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
};
