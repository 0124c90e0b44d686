#include "shell/StandaloneWindow.h"

#include "shell/MainComponent.h"
#include "shell/RenderSwitchComponent.h"
#include "shell/Ryn2AudioProcessorEditor.h"

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : StandaloneFilterWindow (
          title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          settings, false)
{
}

void StandaloneWindow::closeButtonPressed()
{
    auto* processor = getAudioProcessor();
    auto* editor = processor != nullptr ? dynamic_cast<Ryn2AudioProcessorEditor*> (processor->getActiveEditor())
                                        : nullptr;
    auto* main = editor != nullptr && editor->renderSwitch != nullptr ? editor->renderSwitch->main.get() : nullptr;
    // Without a rack on screen there is nothing to ask about: JUCE's own close saves the state and quits.
    if (main == nullptr || ! main->AskBeforeQuitting())
        StandaloneFilterWindow::closeButtonPressed();
}
