#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

// The holder and its window are compiled only where the standalone wrapper is built; this file is part of that build.
#ifndef JucePlugin_Build_Standalone
 #define JucePlugin_Build_Standalone 1
#endif
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

class MainComponent;

// JUCE's standalone window around the processor, with its Options button and audio settings. What would replace a
// changed rack asks first, as Ctrl+Q does, where JUCE's would go ahead at once: the window's close (its button or the
// window manager's) and the Options menu's "Load a saved state..." and "Reset to default state".
class StandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    // The window with its processor, its audio running through the standalone's own ALSA devices (AlsaDeviceType)
    // in place of JUCE's. The settings are the application's and outlive the window. Until the user applies an audio
    // set-up of their own, the audio interface is asked for 128 frames a block, the size the rack is made for,
    // instead of its own default (512 on a sound server, which the rack reports as too high). Message thread.
    static std::unique_ptr<StandaloneWindow> Open (const juce::String& title, juce::PropertySet& settings);

    void closeButtonPressed() override;

private:
    StandaloneWindow (const juce::String& title, juce::PropertySet& settings);

    // JUCE's Options button: JUCE's menu, whose choices go to ChooseFromOptionsMenu.
    void buttonClicked (juce::Button*) override;
    // A choice of the Options menu, as JUCE numbers them.
    void ChooseFromOptionsMenu (int item);
    // The rack on screen, or null.
    MainComponent* Rack() const;
};
