#include "shell/StandaloneWindow.h"

#include "shell/MainComponent.h"
#include "shell/RenderSwitchComponent.h"
#include "shell/Ryn2AudioProcessorEditor.h"

namespace
{
    // JUCE's numbers for its Options menu's items.
    enum OptionsItem
    {
        audioSettingsItem = 1,
        saveStateItem = 2,
        loadStateItem = 3,
        resetItem = 4
    };

    // The rack's own block: a larger one is reported as too high, and its latency heard.
    constexpr int preferredBufferSize = 128;

    // JUCE's holder takes it wherever its saved set-up gives no size: when there is none, and when the saved one
    // does not parse, as the empty one it writes at every quit while the user never applied a set-up.
    const juce::AudioDeviceManager::AudioDeviceSetup* PreferredSetup()
    {
        static const auto setup = []
        {
            juce::AudioDeviceManager::AudioDeviceSetup preferred;
            preferred.bufferSize = preferredBufferSize;
            return preferred;
        }();
        return &setup;
    }
}

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet* settings)
    : StandaloneFilterWindow (
          title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          settings, false, {}, PreferredSetup())
{
}

MainComponent* StandaloneWindow::Rack() const
{
    auto* processor = getAudioProcessor();
    auto* editor = processor != nullptr ? dynamic_cast<Ryn2AudioProcessorEditor*> (processor->getActiveEditor())
                                        : nullptr;
    return editor != nullptr && editor->renderSwitch != nullptr ? editor->renderSwitch->main.get() : nullptr;
}

void StandaloneWindow::closeButtonPressed()
{
    // Without a rack on screen there is nothing to ask about: JUCE's own close saves the state and quits.
    auto* main = Rack();
    if (main == nullptr || ! main->AskBeforeQuitting())
        StandaloneFilterWindow::closeButtonPressed();
}

void StandaloneWindow::buttonClicked (juce::Button*)
{
    juce::PopupMenu menu;
    menu.addItem (audioSettingsItem, TRANS ("Audio/MIDI Settings..."));
    menu.addSeparator();
    menu.addItem (saveStateItem, TRANS ("Save current state..."));
    menu.addItem (loadStateItem, TRANS ("Load a saved state..."));
    menu.addSeparator();
    menu.addItem (resetItem, TRANS ("Reset to default state"));
    menu.showMenuAsync (juce::PopupMenu::Options(), [window = SafePointer<StandaloneWindow> (this)] (int item)
    {
        if (window != nullptr && item != 0)
            window->ChooseFromOptionsMenu (item);
    });
}

void StandaloneWindow::ChooseFromOptionsMenu (int item)
{
    if (item != loadStateItem && item != resetItem)
    {
        handleMenuResult (item);
        return;
    }
    // The question's answer comes on the render thread; the rack is replaced on the message thread.
    const auto replace = [window = SafePointer<StandaloneWindow> (this), item] (ModuleAPI&)
    {
        juce::MessageManager::callAsync ([window, item]
        {
            if (window != nullptr)
                window->handleMenuResult (item);
        });
    };
    const auto before = item == resetItem ? SaveWarningView::Before::clearing : SaveWarningView::Before::loading;
    if (auto* main = Rack())
        main->ReplaceRackOrAsk (before, replace);
    else
        handleMenuResult (item);
}
