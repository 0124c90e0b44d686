#pragma once

#include "ui/views/WarningView.h"

#include <functional>

// Asks whether to save the patch before the rack is replaced: "Save" saves and stays, the second button does what was
// asked and closes, Escape closes without doing it.
class SaveWarningView final : public WarningView
{
public:
    // What would replace the rack; it names the question and the second button.
    enum class Before { clearing, loading, quitting };

    // What the second button does, with the question's own services (those of the view that asked may be gone by
    // then); without it, the second button clears the rack.
    using GoAhead = std::function<void (ModuleAPI&)>;
    SaveWarningView (ModuleAPI& api, RenderComponent& component, Before replacedBy = Before::clearing,
                     GoAhead goAhead = {});
    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    const Before before;
    Texture* saveButton = nullptr;
    Texture* goButton = nullptr;

private:
    GoAhead goAhead;
};

// Render thread: goes ahead at once over a rack as it was loaded or saved, and asks first over one changed since.
void GoAheadOrAskToSave (ModuleAPI& api, RenderComponent& component, SaveWarningView::Before before,
                         SaveWarningView::GoAhead goAhead);
