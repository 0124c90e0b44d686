#pragma once

#include "tests/standalone/ChildProcess.h"
#include "tests/support/TempFolder.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

// The built standalone application run as a child process with a data folder and a home folder of its own, so a run
// neither reads nor leaves the user's settings. The folders outlive a run: a second run sees what the first saved.
class StandaloneProcess : public ChildProcess
{
public:
    // The program ends before its folders are removed.
    ~StandaloneProcess() { Kill(); }

    // Starts the application with the command-line options and, beside its folders, the environment's variables
    // replaced; false when it could not be started. One run at a time.
    bool Start (const std::vector<std::string>& options = {},
                const std::vector<std::pair<std::string, std::string>>& variables = {});

    // The application's log file in its data folder, and JUCE's settings file of the standalone wrapper.
    juce::String ReadLog() const;
    bool WaitForLogLine (const juce::String& line, int timeoutMilliseconds) const;
    // Whether the file is there within the time.
    bool WaitForFile (const juce::File& file, int timeoutMilliseconds) const;
    juce::File GetSettingsFile() const;
    // What the last run wrote to its standard error.
    juce::String ReadErrors() const;

    const TempFolder dataFolder { "quorvane-standalone-data" };
    const TempFolder homeFolder { "quorvane-standalone-home" };
    const TempFolder outputFolder { "quorvane-standalone-output" };
};
