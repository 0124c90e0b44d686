#pragma once

#include "modules/framework/PluginWindowSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Makes a resizable plug-in editor window obey the editor's own size rules, with the window frame taken off before
// asking the editor and put back afterwards.
class PluginWindowConstrainer final : public juce::ComponentBoundsConstrainer
{
public:
    PluginWindowConstrainer (PluginWindowSlot::VSTPluginWindow& window, juce::AudioProcessorEditor& editor);

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                      const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                      bool stretchingBottom, bool stretchingRight) override;

private:
    PluginWindowSlot::VSTPluginWindow& window;
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
};
