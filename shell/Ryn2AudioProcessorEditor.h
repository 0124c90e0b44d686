#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

class RenderSwitchComponent;
class Ryn2AudioProcessor;

// The plug-in window: its only content is the render-switch component, which follows a resize once the user has
// stopped for 0.2 s. The window size is kept in the interface (and so in the preferences).
class Ryn2AudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    // Builds the window for the processor, sized from the interface's stored size and registered as its editor.
    explicit Ryn2AudioProcessorEditor (Ryn2AudioProcessor& owner);
    ~Ryn2AudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void childBoundsChanged (juce::Component* child) override;

    // The stored size when it lies within 200..2999 × 200..1999, else the default (1320 × 900 standalone, 800 × 500
    // in a host) lowered to 90 % of the main display. changed tells whether the stored size must be replaced.
    static juce::Point<int> ChooseWindowSize (int width, int height, bool standalone,
                                              juce::Rectangle<int> mainDisplay, bool& changed);

    Ryn2AudioProcessor* processor;
    std::unique_ptr<RenderSwitchComponent> renderSwitch;
    int64_t lastResizeMs = 0;
    bool resizePending = true;

private:
    void timerCallback() override;
    // The bottom-right resizer is a square of 5 % of the height; JUCE's own layout would give it a fixed size.
    void PlaceResizerCorner();
};
