/*
 * Turns a click on a row, or a gesture in the plug-in editor, into an assignment made through the
 * owning module. The view listens to the whole parameter tree from construction to destruction.
 * Gestures only leave an index in an atomic, which the drawing pass collects through CheckLearned,
 * so the assignment itself happens while the rows are drawn.
 */
#include "modules/midi/ParameterSelectorView.h"

#include "ui/render/Sprite.h"
#include "ui/render/Texture.h"
#include "ui/views/MouseState.h"
#include "ui/views/RenderComponent.h"

namespace
{
    constexpr uint32_t white = 0xffffffffu;
    constexpr uint32_t grey = 0xff808080u;

    // The left and top edges belong to the area, the right and bottom ones do not, so adjoining
    // areas never both claim a point.
    bool Inside (const Sprite& area, const MouseState& mouse)
    {
        return (float) mouse.x >= area.x && (float) mouse.x < area.x + area.w && (float) mouse.y >= area.y
            && (float) mouse.y < area.y + area.h;
    }
}

std::string KnobLabelFor (const juce::AudioProcessorParameter& parameter)
{
    // A parameter may ignore the length passed to getName, so substring enforces it, counting
    // characters and not bytes.
    return parameter.getName (10).substring (0, 10).toStdString();
}

// A null tree is replaced by the empty noGroup, which must be declared before the members that are
// read from it. allParameters holds the whole tree, while parameters starts with the top level
// only.
AbstractMIDIOutputModule::ParameterSelectorView::ParameterSelectorView (AbstractMIDIOutputModule& owner,
                                                                        int32_t knobCell,
                                                                        const juce::AudioProcessorParameterGroup* tree,
                                                                        RenderComponent& renderComponent)
    : ListView (*owner.api, renderComponent, 3, false), module (owner), knob (knobCell),
      group (tree != nullptr ? *tree : noGroup), subgroups (group.getSubgroups (false)),
      allParameters (group.getParameters (true)), parameters (group.getParameters (false))
{
    for (auto* parameter : allParameters)
        parameter->addListener (this);
}

AbstractMIDIOutputModule::ParameterSelectorView::~ParameterSelectorView()
{
    // Goes through the same list as the constructor, so the registrations match; the parameters
    // must still exist at this point.
    for (auto* parameter : allParameters)
        parameter->removeListener (this);
}

int32_t AbstractMIDIOutputModule::ParameterSelectorView::GetItemCount (int32_t section)
{
    switch (section)
    {
        // Row 0 is the learn item, so subgroup n stands in row n + 1.
        case 0: return subgroups.size() + 1;
        case 1: return parameters.size();
        // Rows carry their controller number; row 0 shows a dash and assigns nothing when clicked.
        case 2: return 128;
        default: return 0;
    }
}

void AbstractMIDIOutputModule::ParameterSelectorView::DrawItem (Texture* texture, int32_t item, int32_t section, uint32_t)
{
    if (texture == nullptr)
        return;
    texture->SetColour (white);
    if (section == 0)
    {
        const auto text = item == 0 ? juce::String (learnItem) : subgroups[item - 1]->getName();
        if (text.isNotEmpty())
            texture->DrawText (text.toRawUTF8(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
    else if (section == 1 && item >= 0 && item < parameters.size())
    {
        const auto* parameter = parameters[item];
        texture->DrawTextLeft (parameter->getName (32).toRawUTF8(), 1, 1, 0.0f, 0.0f, 0.6f, 1.0f);
        texture->DrawText (parameter->getCurrentValueAsText().toRawUTF8(), 1, 1, 0.6f, 0.0f, 0.4f, 1.0f);
        texture->DrawRectangleIn (grey, 0.0f, 0.0f, 1.0f, 1.0f, 0.02f);
    }
    else if (section == 2)
    {
        const auto text = item == 0 ? std::string ("-") : "CC " + std::to_string (item);
        texture->DrawText (text.c_str(), 1, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

bool AbstractMIDIOutputModule::ParameterSelectorView::ClickItem (int32_t item, int32_t section, float)
{
    if (section == 0)
    {
        if (item == 0)
            module.api->PostInterfaceCommand (module.api->GetHostId(), InterfaceCommandKind::showPluginWindow, {});
        else if (item - 1 < subgroups.size())
        {
            // Shows only the subgroup's direct parameters, not those nested deeper. The rows of
            // section 0 stay as they are, so another subgroup can be chosen next.
            parameters = subgroups[item - 1]->getParameters (false);
            ForgetRows();
        }
        return true;
    }
    if (section == 1)
    {
        if (item >= 0 && item < parameters.size())
        {
            auto* parameter = parameters[item];
            module.AssignKnob (knob, parameter->getParameterIndex(), KnobLabelFor (*parameter), parameter->getValue());
        }
        return false;
    }
    if (section == 2 && item >= 1 && item <= 127)
        module.AssignController (knob, item);
    return false;
}

bool AbstractMIDIOutputModule::ParameterSelectorView::CheckLearned (int32_t frame)
{
    // Passes on frames 99, 199 and so on; the other frames leave a learned index waiting.
    if (frame % learnPeriod != learnPeriod - 1)
        return true;
    // Taking the index and resetting it in one step means that a gesture arriving meanwhile is
    // neither lost nor assigned twice. Of several gestures within a period, the last one wins.
    const int32_t learned = learnedParameter.exchange (-1);
    if (learned < 0)
    {
        ForgetRows();
        return true;
    }
    // The parameter's index is used as a position in the flattened tree, so both must count in the
    // same order. An index past the end assigns nothing but still closes the view.
    if (learned < allParameters.size())
    {
        auto* parameter = allParameters[learned];
        module.AssignKnob (module.pendingKnob, learned, KnobLabelFor (*parameter), parameter->getValue());
    }
    return false;
}

bool AbstractMIDIOutputModule::ParameterSelectorView::DrawRows (const Sprite& sectionArea, const MouseState& mouse,
                                                                Column& column, int32_t section, RenderLoop& loop)
{
    // Checked before the rows, so that after a learned assignment no click in this section can
    // make a second one.
    if (! CheckLearned (renderComponent->GetFrameCount()))
        return false;
    const bool open = ListView::DrawRows (sectionArea, mouse, column, section, loop);
    // An untaken click in section 0 keeps the view open, since choosing a subgroup or learning
    // needs a further step. In the other sections it closes the view, even on a row that assigns
    // nothing.
    if (mouse.clicked != 0 && mouse.mouseTaken == 0 && Inside (sectionArea, mouse))
        return section == 0;
    return open;
}
