#include "tests/standalone/StandaloneProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
    bool HasName (const char* entry, const char* name)
    {
        const auto length = std::strlen (name);
        return std::strncmp (entry, name, length) == 0 && entry[length] == '=';
    }
}

StandaloneProcess::StandaloneProcess() = default;

StandaloneProcess::~StandaloneProcess()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
    }
}

bool StandaloneProcess::Start (const std::vector<std::string>& options)
{
    const std::string dataVariable = "QUORVANE_DATA_DIR=" + dataFolder.GetFolder().getFullPathName().toStdString();
    const std::string homeVariable = "HOME=" + homeFolder.GetFolder().getFullPathName().toStdString();
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (! HasName (*entry, "QUORVANE_DATA_DIR") && ! HasName (*entry, "HOME"))
            environment.push_back (*entry);
    environment.push_back (const_cast<char*> (dataVariable.c_str()));
    environment.push_back (const_cast<char*> (homeVariable.c_str()));
    environment.push_back (nullptr);

    std::string program = QUORVANE_STANDALONE_BINARY;
    std::vector<std::string> words (options);
    std::vector<char*> arguments { program.data() };
    for (auto& word : words)
        arguments.push_back (word.data());
    arguments.push_back (nullptr);
    const auto errors = outputFolder.GetChild ("stderr.txt").getFullPathName().toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool started = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, arguments.data(), environment.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    return started;
}

juce::String StandaloneProcess::ReadErrors() const
{
    return outputFolder.GetChild ("stderr.txt").loadFileAsString();
}

bool StandaloneProcess::IsRunning()
{
    return pid > 0 && ! WaitForExit (0).has_value();
}

void StandaloneProcess::Signal (int signalNumber)
{
    if (pid > 0)
        ::kill (pid, signalNumber);
}

std::optional<int> StandaloneProcess::WaitForExit (int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    for (;;)
    {
        int status = 0;
        if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return status;
        }
        if (pid <= 0 || juce::Time::getMillisecondCounter() >= end)
            return std::nullopt;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

juce::String StandaloneProcess::ReadLog() const
{
    return dataFolder.GetChild ("Tavrel Log Standalone.txt").loadFileAsString();
}

bool StandaloneProcess::WaitForLogLine (const juce::String& line, int timeoutMilliseconds) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! ReadLog().contains (line))
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}

juce::File StandaloneProcess::GetSettingsFile() const
{
    return homeFolder.GetChild (".config/Tavrel 3.settings");
}
