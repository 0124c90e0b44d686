#pragma once

#include "rack_api/ModulationSource.h"
#include "ui/views/View.h"

#include <array>
#include <memory>
#include <vector>

class SecretTexture;
class Texture;
class VSTHostProcessor;

// The view of one rack slot's processor; it keeps the processor alive while it is open.
class PluginView : public View
{
public:
    static constexpr int cachedParameters = 256;

    PluginView (ModuleAPI& api, RenderComponent& component, std::shared_ptr<VSTHostProcessor> processor,
                int32_t slot);
    ~PluginView() override;

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    std::shared_ptr<VSTHostProcessor> processor;
    const int32_t slot;
    Sprite sprite;
    bool firstFrame = true;
    std::array<ModulationSource, cachedParameters> cache;
};

// A processor that draws no face of its own (a hosted plug-in): a grid of knobs, one per parameter, or the groups
// of the processor's parameter layout in four bands. At most 32 knobs are shown.
class GenericPluginView final : public PluginView
{
public:
    static constexpr int knobCount = 32;

    GenericPluginView (ModuleAPI& api, RenderComponent& component, std::shared_ptr<VSTHostProcessor> processor,
                       int32_t slot);
    ~GenericPluginView() override;

    bool _Draw (const Sprite& area, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;

    // A parameter's cell, in the order the knobs are drawn; the knob index counts the parameters drawn so far.
    struct Cell
    {
        int32_t parameter = 0;
        Sprite area;
    };
    // Where the knobs go in the parameter area: a grid without a layout, else the layout's groups in bands.
    // Separator lines between groups and columns, in fractions of the area, go to lines (x1, y1, x2, y2).
    static void PlaceKnobs (const std::vector<int>& layout, int32_t parameterCount, const Sprite& parameterArea,
                            std::vector<Cell>& cells, std::vector<float>* lines);
    // The parameter area of a view sprite with n knobs.
    static Sprite ParameterArea (const Sprite& area, int32_t knobs);
    // The processor's name as the view's title: a long one keeps its end, where plug-in names differ.
    static std::string Title (const std::string& name);

private:
    // A cell inset by 2 % on every side, where its knob and label go.
    static Sprite InsetCell (const Sprite& cell);
    void DrawKnob (const Cell& cell, int32_t knob, const MouseState& mouse, RenderLoop& loop);
    // A left drag that started on the knob turns it as a module's knob turns; the new value, or a negative one.
    float TurnedValue (const Sprite& knob, float value, const MouseState& mouse, const RenderLoop& loop);

    std::array<std::unique_ptr<SecretTexture>, knobCount> knobs;
    // Each knob's parameter name, across its cell under the dial.
    std::array<std::unique_ptr<SecretTexture>, knobCount> labels;
    Texture* background = nullptr;
    Texture* body = nullptr;
    std::vector<int> layout;
    std::vector<Cell> cells;
    std::vector<float> lines;
    // Whether the knobs' labels go on two lines, as found for the parameter area of that size.
    bool twoLineLabels = false;
    Sprite labelsMeasuredFor;
    // The knob's value when the drag turning it began.
    float dragOrigin = 0.0f;
};

// A module's own full-screen face, drawn by its host.
class NimbrelPluginView final : public PluginView
{
public:
    NimbrelPluginView (ModuleAPI& api, RenderComponent& component, std::shared_ptr<VSTHostProcessor> processor,
                       int32_t slot);

    bool DrawContent (const Sprite& area, const Sprite& extra, const MouseState& mouse, const KeyState& keys,
                      RenderLoop& loop) override;

    bool viewReset = false;
};
