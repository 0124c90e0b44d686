#pragma once

#include "ui/views/WarningView.h"

#include <string>

// Asks a question with two answers: either button answers and closes the question, which the asking code then acts
// on. A click that ends the press which raised the question answers nothing, so the release of a long press can
// never confirm by itself.
class QuestionWarningView : public WarningView
{
public:
    enum class Answer
    {
        none,
        yes,
        no
    };

    QuestionWarningView (ModuleAPI& api, RenderComponent& component, const std::string& question,
                         const std::string& yesLabel, const std::string& noLabel);
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    Answer answer = Answer::none;
    // Set once a frame saw the button up, after the press that raised the question.
    bool armed = false;
    Texture* yesButton = nullptr;
    Texture* noButton = nullptr;
};
