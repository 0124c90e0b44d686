#pragma once

#include "modules/midi/AbstractMIDIOutputModule.h"
#include "ui/views/ListView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <string>

// Hears the plug-in editor's gestures; the selector takes the touched parameter as the one to learn.
class AbstractMIDIOutputModule::PluginUIKnobListener : public juce::AudioProcessorParameter::Listener
{
public:
    void parameterValueChanged (int, float) override {}
    // Any thread.
    void parameterGestureChanged (int index, bool starting) override
    {
        if (starting)
            learnedParameter.store (index);
    }

    std::atomic<int32_t> learnedParameter { -1 };
};

// Decides what an empty knob cell drives: a parameter from the plug-in's tree (section 1, its subgroups in
// section 0), a parameter learned from the plug-in editor (section 0, first item) or a MIDI controller (section 2).
// Without a plug-in the tree is empty and learning and the controllers remain.
class AbstractMIDIOutputModule::ParameterSelectorView final : public ListView,
                                                              public AbstractMIDIOutputModule::PluginUIKnobListener
{
public:
    static constexpr const char* learnItem = "LEARN PARAMETER FROM PLUGIN EDITOR";
    static constexpr int32_t learnPeriod = 100;

    // group: the plug-in's parameter tree, or null for none.
    ParameterSelectorView (AbstractMIDIOutputModule& module, int32_t knob, const juce::AudioProcessorParameterGroup* group,
                           RenderComponent& renderComponent);
    ~ParameterSelectorView() override;

    int32_t GetItemCount (int32_t section) override;
    void DrawItem (Texture* texture, int32_t item, int32_t section, uint32_t colour) override;
    bool ClickItem (int32_t item, int32_t section, float xFraction) override;
    bool DrawRows (const Sprite& sectionArea, const MouseState& mouse, Column& column, int32_t section,
                   RenderLoop& loop) override;

    // Once every 100 frames: a learned parameter is assigned to the waiting knob. False closes the view.
    bool CheckLearned (int32_t frame);

    const juce::Array<juce::AudioProcessorParameter*>& ShownParameters() const { return parameters; }

private:
    AbstractMIDIOutputModule& module;
    int32_t knob;
    juce::AudioProcessorParameterGroup noGroup;
    const juce::AudioProcessorParameterGroup& group;
    juce::Array<const juce::AudioProcessorParameterGroup*> subgroups;
    juce::Array<juce::AudioProcessorParameter*> allParameters;
    juce::Array<juce::AudioProcessorParameter*> parameters;
};

// A knob label from a parameter name: at most 10 characters, never splitting one.
std::string KnobLabelFor (const juce::AudioProcessorParameter& parameter);
