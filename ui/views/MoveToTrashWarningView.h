#pragma once

#include "ui/views/WarningView.h"

#include <juce_core/juce_core.h>

// Asks whether a file should go to the trash: "Move to Trash" or "Keep" answers and closes the question, which the
// asking view then acts on. A click that ends the press which raised the question answers nothing, so the release of
// a long press can never confirm by itself.
class MoveToTrashWarningView final : public WarningView
{
public:
    enum class Answer
    {
        none,
        trash,
        keep
    };

    MoveToTrashWarningView (ModuleAPI& api, RenderComponent& component, const juce::String& path);
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    const juce::String path;
    Answer answer = Answer::none;
    // Set once a frame saw the button up, after the press that raised the question.
    bool armed = false;
    Texture* trashButton = nullptr;
    Texture* keepButton = nullptr;
};
