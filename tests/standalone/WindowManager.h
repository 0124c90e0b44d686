#pragma once

#include "tests/standalone/ChildProcess.h"
#include "tests/standalone/XSession.h"
#include "tests/support/TempFolder.h"

#include <juce_core/juce_core.h>

// A light window manager (openbox) on the test's X server, so that the application is seen as on a desktop: its
// windows framed, placed and given the keyboard by the manager. It runs with a home folder of its own and the
// system's default settings.
class WindowManager
{
public:
    // Starts the manager and waits until it has taken the screen.
    WindowManager (XSession& x, int timeoutMilliseconds);
    // Asks the manager to quit and waits for its end, which hands the screen back bare to the next test.
    ~WindowManager();
    WindowManager (const WindowManager&) = delete;
    WindowManager& operator= (const WindowManager&) = delete;

    bool IsReady() const { return ready; }
    // What the manager wrote to its standard error.
    juce::String ReadErrors() const;

private:
    const TempFolder home { "quorvane-window-manager-home" };
    ChildProcess process;
    bool ready = false;
};
