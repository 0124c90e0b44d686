#pragma once

#include "shell/StandaloneWindow.h"

#include <memory>

// The standalone program, run as JUCE's own standalone application runs it (its settings in
// "~/.config/Tavrel 3.settings", the processor's state saved on the way out), in the window whose close asks over a
// changed rack.
class StandaloneApplication final : public juce::JUCEApplication
{
public:
    StandaloneApplication();

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    // A quit asked for by the system, a keyboard break or the rack itself: the processor's state is saved, and the
    // program ends once no dialog is open any more.
    void systemRequestedQuit() override;

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<StandaloneWindow> window;
};
