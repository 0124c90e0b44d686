#pragma once

#include "ui/views/SlotMachineSelectorView.h"
#include "modules/midi/MIDIControlModule.h"

#include <array>

// The full list of a controller row's 131 items and, for a parameter row, the editor of its source's transfer
// curve: the top and floor lines and the bend are dragged, with Reset, Invert and latch buttons under the curve and
// a short trail of the live input.
class MIDIControlModule::CCSelectorView final : public SlotMachineSelectorView
{
public:
    static constexpr int32_t noTarget = -2;
    static constexpr int32_t floorTarget = -1;
    static constexpr int32_t topTarget = 256;
    static constexpr int32_t curvePointCount = 256;
    static constexpr int32_t trailLength = 16;

    struct ButtonTextures
    {
        Texture* reset = nullptr;
        Texture* invert = nullptr;
        Texture* latched = nullptr;
        Texture* expression = nullptr;
    };

    // The curve square and the three buttons under it, in the view's pixels.
    struct Layout
    {
        Sprite curve;
        Sprite buttons[3];
    };

    CCSelectorView (MIDIControlModule& owner, int32_t selectorRow, const ButtonTextures& buttonTextures, ModuleAPI& api,
                    RenderComponent& renderComponent);

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // unit: pixels of one list line; the square is 8 units or the view's height, whichever is smaller.
    static Layout Arrange (const Sprite& area, float unit);
    // One frame of the editor's mouse handling; true when the press lies on the editor.
    bool HandleEditor (const Layout& layout, const MouseState& mouse);
    // floor + 2 (ceil - floor) s(x), the curve bending s(x) = x by the source's curve.
    static float Transfer (const ModulationSource& source, float x);

    int32_t GetDragTarget() const { return dragTarget; }
    const std::array<float, 2 * trailLength>& GetTrail() const { return trail; }
    // The live input of the row's source: the controller's newest value or the shown voice's strike, pressure or
    // brightness; false when there is none.
    bool LiveInput (float& x) const;

private:
    // The parameter row's UI-side source; null for the patch-step rows.
    ModulationSource* Source() const;
    int32_t Parameter() const { return row - 2; }
    void Drag (ModulationSource& source, float my);
    void Click (int32_t button, ModulationSource& source);
    void Trace (const ModulationSource& source);

    MIDIControlModule& module;
    const int32_t row;
    ButtonTextures buttons;
    Texture* curveBackground = nullptr;
    Texture* marker = nullptr;
    std::array<float, 2 * curvePointCount> curvePoints {};
    std::array<float, 2 * trailLength> trail {};
    int32_t dragTarget = noTarget;
    // -1 until the first trace; a controller source traces as note 0.
    int32_t tracedNoteId = -1;
    float markerX = 0.0f, markerY = 0.0f;
    juce::Random random;
};
