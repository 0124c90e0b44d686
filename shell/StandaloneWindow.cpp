#include "shell/StandaloneWindow.h"

#include "shell/MainComponent.h"
#include "shell/RenderSwitchComponent.h"
#include "shell/Ryn2AudioProcessorEditor.h"

namespace
{
    // The rack's own block: a larger one is reported as too high, and its latency heard.
    constexpr int firstStartBufferSize = 128;

    std::unique_ptr<juce::AudioDeviceManager::AudioDeviceSetup> FirstStartSetup (juce::PropertySet* settings)
    {
        if (settings != nullptr && settings->containsKey ("audioSetup"))
            return {};
        auto setup = std::make_unique<juce::AudioDeviceManager::AudioDeviceSetup>();
        setup->bufferSize = firstStartBufferSize;
        return setup;
    }
}

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : StandaloneFilterWindow (
          title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          settings, false, {}, FirstStartSetup (settings).get())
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
