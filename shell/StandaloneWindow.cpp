#include "shell/StandaloneWindow.h"

#include "shell/AlsaDeviceType.h"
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

    // JUCE's holder opens its audio device as it is made, through JUCE's own ALSA type, which the standalone's own
    // replaces first: the holder is made while the settings hold no saved set-up, asked for no channels, which opens
    // nothing, and opens the user's device once the type is the standalone's.
    constexpr const char* audioSetupKey = "audioSetup";

    const juce::AudioDeviceManager::AudioDeviceSetup* NoChannels()
    {
        static const auto setup = []
        {
            juce::AudioDeviceManager::AudioDeviceSetup none;
            none.useDefaultInputChannels = false;
            none.useDefaultOutputChannels = false;
            return none;
        }();
        return &setup;
    }
}

std::unique_ptr<StandaloneWindow> StandaloneWindow::Open (const juce::String& title, juce::PropertySet& settings)
{
    const bool saved = settings.containsKey (audioSetupKey);
    const auto setup = settings.getValue (audioSetupKey);
    settings.removeValue (audioSetupKey);
    std::unique_ptr<StandaloneWindow> window (new StandaloneWindow (title, settings));
    if (saved)
        settings.setValue (audioSetupKey, setup);
    AlsaDeviceType::ReplaceJucesIn (window->getDeviceManager());
    auto& holder = *window->pluginHolder;
    holder.reloadAudioDeviceState (holder.getNumInputChannels() > 0, {}, PreferredSetup());
    return window;
}

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet& settings)
    : StandaloneFilterWindow (
          title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          &settings, false, {}, NoChannels())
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
