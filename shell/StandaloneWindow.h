#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The holder and its window are compiled only where the standalone wrapper is built; this file is part of that build.
#ifndef JucePlugin_Build_Standalone
 #define JucePlugin_Build_Standalone 1
#endif
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <juce_events/juce_events.h>

#include <memory>

class MainComponent;
class TavrelInterface;

// JUCE's standalone window around the processor, with its Options button and audio settings. What would replace a
// changed rack asks first, as Ctrl+Q does, where JUCE's would go ahead at once: the window's close (its button or the
// window manager's) and the Options menu's "Load a saved state..." and "Reset to default state". What keeps the audio
// device from playing as the user set it up is logged and said in the rack's status line while it lasts: a sound
// server that went away (and that it came back), a saved device that is missing.
class StandaloneWindow final : public juce::StandaloneFilterWindow, private juce::ChangeListener
{
public:
    // The window with its processor, its audio running through the standalone's own ALSA devices (AlsaDeviceType)
    // in place of JUCE's. The settings are the application's and outlive the window. Until the user applies an audio
    // set-up of their own, the audio interface is asked for 128 frames a block, the size the rack is made for. A saved
    // set-up whose device does not open is kept for the next start, and the default device plays meanwhile at the
    // saved block size. Message thread.
    static std::unique_ptr<StandaloneWindow> Open (const juce::String& title, juce::PropertySet& settings);
    ~StandaloneWindow() override;

    void closeButtonPressed() override;

private:
    StandaloneWindow (const juce::String& title, juce::PropertySet& settings);

    // Opens the saved set-up's device, or where it does not open, the default one.
    void OpenSavedAudioDevice();
    // From the device, on the message thread: its streams went away, or play again.
    void TellAudioDevice (bool playing, const juce::String& text);
    // The saved set-up became the one that plays (the user chose a device): its device is missing no more.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    // Gives the processor's interface the problem that stands, the device's own first.
    void ShowAudioDeviceProblem();
    TavrelInterface* Interface() const;

    // JUCE's Options button: JUCE's menu, whose choices go to ChooseFromOptionsMenu.
    void buttonClicked (juce::Button*) override;
    // A choice of the Options menu, as JUCE numbers them.
    void ChooseFromOptionsMenu (int item);
    // Loads a saved state or resets to the default one, as the menu's item asks.
    void ReplaceRack (int item);
    // The rack on screen, or null.
    MainComponent* Rack() const;

    juce::String deviceProblem, savedDeviceProblem;
};
