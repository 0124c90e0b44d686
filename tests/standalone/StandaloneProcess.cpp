#include "tests/standalone/StandaloneProcess.h"
#include "tests/support/FolderChange.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace
{
    bool HasName (const char* entry, const char* name)
    {
        const auto length = std::strlen (name);
        return std::strncmp (entry, name, length) == 0 && entry[length] == '=';
    }

    // Until the descriptor is readable or the time is up.
    bool WaitReadable (int descriptor, std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        pollfd waited { descriptor, POLLIN, 0 };
        return left.count() > 0 && ::poll (&waited, 1, (int) left.count()) > 0;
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
    if (pid <= 0)
        return std::nullopt;
    // The process's descriptor becomes readable when it ends.
    const int process = (int) ::syscall (SYS_pidfd_open, pid, 0);
    if (process >= 0)
    {
        WaitReadable (process, std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds));
        ::close (process);
    }
    int status = 0;
    if (::waitpid (pid, &status, WNOHANG) != pid)
        return std::nullopt;
    pid = -1;
    return status;
}

juce::String StandaloneProcess::ReadLog() const
{
    return dataFolder.GetChild ("Tavrel Log Standalone.txt").loadFileAsString();
}

bool StandaloneProcess::WaitForLogLine (const juce::String& line, int timeoutMilliseconds) const
{
    return WaitForFolderChange (dataFolder.GetFolder(), timeoutMilliseconds, [&] { return ReadLog().contains (line); });
}

bool StandaloneProcess::WaitForFile (const juce::File& file, int timeoutMilliseconds) const
{
    return WaitForFolderChange (file.getParentDirectory(), timeoutMilliseconds, [&] { return file.existsAsFile(); });
}

juce::File StandaloneProcess::GetSettingsFile() const
{
    return homeFolder.GetChild (".config/Tavrel 3.settings");
}
