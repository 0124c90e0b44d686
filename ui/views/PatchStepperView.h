#pragma once

#include "ui/views/ListView.h"

#include <juce_core/juce_core.h>

#include <string>

// The narrow list of every patch at the right edge while a MIDI controller steps through patches: it highlights the
// patch the pending step points at, follows the step counter and closes when the counter returns to 0 or another
// patch is loaded. A click on a row loads that patch at once. The keys do nothing here; Escape still closes it.
class PatchStepperView final : public ListView
{
public:
    PatchStepperView (ModuleAPI& api, RenderComponent& renderComponent);

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    bool DrawRows (const Sprite& columnArea, const MouseState& mouse, Column& column, int32_t index,
                   RenderLoop& loop) override;
    void DrawItem (Texture* texture, int32_t item, int32_t column, uint32_t colour) override;
    bool ClickItem (int32_t item, int32_t column, float xFraction) override;
    int32_t GetItemCount (int32_t column) override;

    // The index the step points at from the current patch: wrapped into the list, which must not be empty.
    static int32_t TargetOf (int32_t step, int32_t currentIndex, int32_t count);

    juce::StringArray patches;
    juce::String highlighted;
    int32_t lastStep = 0;
    std::string openingName;
    int32_t openingNumber = 0;
    int32_t currentIndex = -1;

private:
    void Highlight (int32_t step);
};
