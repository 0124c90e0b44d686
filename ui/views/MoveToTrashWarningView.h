#pragma once

#include "ui/views/QuestionWarningView.h"

#include <juce_core/juce_core.h>

// Asks whether a file should go to the trash: "Move to Trash" answers yes, "Keep" no.
class MoveToTrashWarningView final : public QuestionWarningView
{
public:
    MoveToTrashWarningView (ModuleAPI& api, RenderComponent& component, const juce::String& path);

    const juce::String path;
};
