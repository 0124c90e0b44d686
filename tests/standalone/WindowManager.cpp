/*
 * Keeps openbox running as a child process for the object's lifetime, its home and error output in
 * a temporary folder.
 */
#include "tests/standalone/WindowManager.h"

#include <signal.h>

WindowManager::WindowManager (XSession& x, int timeoutMilliseconds)
{
    const auto folder = home.GetFolder().getFullPathName().toStdString();
    // The check comes first: with another manager on the screen, the final wait would succeed on
    // that one's account.
    ready = ! x.HasWindowManager()
            && process.Spawn ("openbox", { "--sm-disable" },
                              { { "HOME", folder }, { "XDG_CONFIG_HOME", folder + "/.config" },
                                { "XDG_CACHE_HOME", folder + "/.cache" } },
                              home.GetChild ("stderr.txt").getFullPathName().toStdString())
            && x.WaitForWindowManager (timeoutMilliseconds);
}

WindowManager::~WindowManager()
{
    process.Signal (SIGTERM);
    process.WaitForExit (10000);
}

juce::String WindowManager::ReadErrors() const
{
    return home.GetChild ("stderr.txt").loadFileAsString();
}
