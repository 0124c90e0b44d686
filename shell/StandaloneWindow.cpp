#include "shell/StandaloneWindow.h"

#include "shell/AlsaDeviceType.h"
#include "shell/MainComponent.h"
#include "shell/RenderSwitchComponent.h"
#include "shell/Ryn2AudioProcessor.h"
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
    // does not parse, as the empty one it writes at every quit while the user never applied a set-up. Its devices'
    // own default is the same (JUCE writes no size that equals it).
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
    // replaces first: the holder is made while the settings hold an empty set-up, asked for no channels, which opens
    // nothing, and the user's device opens once the type is the standalone's.
    constexpr const char* audioSetupKey = "audioSetup";
    // The holder's own key for its input mute.
    constexpr const char* muteInputKey = "shouldMuteInput";

    // A saved set-up's device, as JUCE's manager reads it: one name for both directions, or one for each.
    juce::String SavedDeviceName (const juce::XmlElement& saved, bool input)
    {
        return saved.getStringAttribute ("audioDeviceName",
                                         saved.getStringAttribute (input ? "audioInputDeviceName" : "audioOutputDeviceName"));
    }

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
    // Empty rather than removed: the settings fall back on JUCE's common settings, the same file read again.
    settings.setValue (audioSetupKey, juce::String());
    std::unique_ptr<StandaloneWindow> window (new StandaloneWindow (title, settings));
    if (saved)
        settings.setValue (audioSetupKey, setup);
    else
        settings.removeValue (audioSetupKey);
    // The devices tell from a thread of their own.
    AlsaDeviceType::ReplaceJucesIn (window->getDeviceManager(),
                                    [target = SafePointer<StandaloneWindow> (window.get())] (bool playing,
                                                                                            const juce::String& text)
                                    {
                                        juce::MessageManager::callAsync ([target, playing, text]
                                        {
                                            if (target != nullptr)
                                                target->TellAudioDevice (playing, text);
                                        });
                                    });
    window->OpenSavedAudioDevice();
    window->getDeviceManager().addChangeListener (window.get());
    return window;
}

StandaloneWindow::StandaloneWindow (const juce::String& title, juce::PropertySet& settings)
    : StandaloneFilterWindow (
          title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          &settings, false, {}, NoChannels())
{
}

StandaloneWindow::~StandaloneWindow()
{
    getDeviceManager().removeChangeListener (this);
}

void StandaloneWindow::OpenSavedAudioDevice()
{
    // The holder's own reload, but for its fall-back, which dropped the saved block size and said nothing of the
    // device it could not open.
    auto& holder = *pluginHolder;
    auto& manager = getDeviceManager();
    auto* settings = holder.settings.get();
    holder.getMuteInputValue().setValue (settings != nullptr ? settings->getBoolValue (muteInputKey, true) : true);
    const auto saved = settings != nullptr ? settings->getXmlValue (audioSetupKey) : nullptr;
    const int inputs = holder.getNumInputChannels();
    const int outputs = holder.getNumOutputChannels();
    const auto error = manager.initialise (inputs, outputs, saved.get(), false, {}, PreferredSetup());
    if (error.isEmpty() || saved == nullptr)
        return;

    // The manager keeps the saved set-up as the user's choice, to be written again at the quit.
    auto fallback = *PreferredSetup();
    fallback.bufferSize = saved->getIntAttribute ("audioDeviceBufferSize", preferredBufferSize);
    const auto fallbackError = manager.initialise (inputs, outputs, nullptr, false, {}, &fallback);

    juce::StringArray named, missing;
    auto* type = manager.getCurrentDeviceTypeObject();
    for (const bool input : { false, true })
    {
        const auto name = SavedDeviceName (*saved, input);
        if (name.isEmpty() || named.contains (name))
            continue;
        named.add (name);
        if (type == nullptr || ! type->getDeviceNames (input).contains (name))
            missing.add (name);
    }
    const auto devices = [] (const juce::StringArray& names)
    {
        return juce::String (names.size() > 1 ? "The audio devices \"" : "The audio device \"")
               + names.joinIntoString ("\" and \"") + "\"";
    };
    auto problem = missing.isEmpty() ? devices (named) + " did not open (" + error + ")"
                                     : devices (missing) + (missing.size() > 1 ? " are missing" : " is missing");
    problem << (fallbackError.isEmpty() ? ": the default device plays"
                                        : ", and the default device did not open either (" + fallbackError + ")");
    savedDeviceProblem = problem;
    if (auto* tavrel = Interface())
        tavrel->Log (problem, false);
    ShowAudioDeviceProblem();
}

TavrelInterface* StandaloneWindow::Interface() const
{
    auto* processor = dynamic_cast<Ryn2AudioProcessor*> (getAudioProcessor());
    return processor != nullptr ? &processor->GetInterface() : nullptr;
}

void StandaloneWindow::ShowAudioDeviceProblem()
{
    if (auto* tavrel = Interface())
        tavrel->GetModuleAPI().SetAudioDeviceProblem (
            (deviceProblem.isNotEmpty() ? deviceProblem : savedDeviceProblem).toStdString());
}

void StandaloneWindow::TellAudioDevice (bool playing, const juce::String& text)
{
    deviceProblem = playing ? juce::String() : text;
    if (auto* tavrel = Interface())
    {
        tavrel->Log (text, false);
        if (playing)
            tavrel->GetModuleAPI().PostStatusText (text.toStdString());
    }
    ShowAudioDeviceProblem();
}

void StandaloneWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (savedDeviceProblem.isEmpty())
        return;
    auto& manager = getDeviceManager();
    const auto saved = manager.createStateXml();
    const auto playing = manager.getAudioDeviceSetup();
    if (saved == nullptr || manager.getCurrentAudioDevice() == nullptr
        || SavedDeviceName (*saved, false) != playing.outputDeviceName
        || SavedDeviceName (*saved, true) != playing.inputDeviceName)
        return;
    savedDeviceProblem.clear();
    ShowAudioDeviceProblem();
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
                window->ReplaceRack (item);
        });
    };
    const auto before = item == resetItem ? SaveWarningView::Before::clearing : SaveWarningView::Before::loading;
    if (auto* main = Rack())
        main->ReplaceRackOrAsk (before, replace);
    else
        ReplaceRack (item);
}

void StandaloneWindow::ReplaceRack (int item)
{
    handleMenuResult (item);
    // A reset makes the processor afresh, whose interface is told what stands.
    ShowAudioDeviceProblem();
}
