/*
 * Launches the application with its data and home directories pointed at temporary folders, then
 * learns what it did from the log, settings and error files found there.
 */
#include "tests/standalone/StandaloneProcess.h"
#include "tests/support/FolderChange.h"

bool StandaloneProcess::Start (const std::vector<std::string>& options,
                               const std::vector<std::pair<std::string, std::string>>& variables)
{
    auto replaced = variables;
    replaced.emplace_back ("QUORVANE_DATA_DIR", dataFolder.GetFolder().getFullPathName().toStdString());
    replaced.emplace_back ("HOME", homeFolder.GetFolder().getFullPathName().toStdString());
    return Spawn (QUORVANE_STANDALONE_BINARY, options, replaced,
                  outputFolder.GetChild ("stderr.txt").getFullPathName().toStdString());
}

juce::String StandaloneProcess::ReadErrors() const
{
    return outputFolder.GetChild ("stderr.txt").loadFileAsString();
}

juce::String StandaloneProcess::ReadLog() const
{
    return dataFolder.GetChild ("Tavrel Log Standalone.txt").loadFileAsString();
}

bool StandaloneProcess::WaitForLogLine (const juce::String& line, int timeoutMilliseconds) const
{
    // Searches the whole log for the text, so a match still there from an earlier run counts, as
    // does a longer line containing it.
    return WaitForFolderChange (dataFolder.GetFolder(), timeoutMilliseconds, [&] { return ReadLog().contains (line); });
}

bool StandaloneProcess::WaitForFile (const juce::File& file, int timeoutMilliseconds) const
{
    // Watches the parent folder because the file itself may not exist yet; a directory of that
    // name does not count.
    return WaitForFolderChange (file.getParentDirectory(), timeoutMilliseconds, [&] { return file.existsAsFile(); });
}

juce::File StandaloneProcess::GetSettingsFile() const
{
    return homeFolder.GetChild (".config/Tavrel 3.settings");
}
