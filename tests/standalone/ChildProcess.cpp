/*
 * Starts a program with a changed environment and its standard error sent to a file, then signals
 * it, waits for it or ends it. One pid ties the methods together: Spawn sets it, and Kill and
 * WaitForExit put it back to -1 once they have reaped the process.
 */
#include "tests/standalone/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace
{
    bool HasName (const char* entry, const std::string& name)
    {
        // The '=' check keeps longer names apart: for PATH, the entry PATHS=x matches four
        // characters but has an S at index 4.
        return std::strncmp (entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
    }

    // Until the descriptor is readable or the time is up.
    bool WaitReadable (int descriptor, std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        pollfd waited { descriptor, POLLIN, 0 };
        return left.count() > 0 && ::poll (&waited, 1, (int) left.count()) > 0;
    }
}

ChildProcess::~ChildProcess()
{
    Kill();
}

void ChildProcess::Kill()
{
    // The guard matters: kill with a pid of -1 would signal every process the caller may signal.
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }
}

bool ChildProcess::Spawn (const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::pair<std::string, std::string>>& replacedVariables,
                          const std::string& errorsFile)
{
    std::vector<std::string> replacements;
    for (const auto& [name, value] : replacedVariables)
        replacements.push_back (name + "=" + value);
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::none_of (replacedVariables.begin(), replacedVariables.end(),
                          [entry] (const auto& variable) { return HasName (*entry, variable.first); }))
            environment.push_back (*entry);
    // Pointers are taken only once replacements is full, since a push_back could move the strings
    // they point into.
    for (auto& replacement : replacements)
        environment.push_back (replacement.data());
    environment.push_back (nullptr);

    std::string name = program;
    std::vector<std::string> words (arguments);
    std::vector<char*> argumentList { name.data() };
    for (auto& word : words)
        argumentList.push_back (word.data());
    argumentList.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 2, errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool started = ::posix_spawnp (&pid, name.c_str(), &actions, nullptr, argumentList.data(), environment.data()) == 0;
    posix_spawn_file_actions_destroy (&actions);
    if (! started)
        pid = -1;
    return started;
}

bool ChildProcess::IsRunning()
{
    // A process found ended is reaped here, so a later WaitForExit returns nullopt instead of its
    // status.
    return pid > 0 && ! WaitForExit (0).has_value();
}

void ChildProcess::Signal (int signalNumber)
{
    if (pid > 0)
        ::kill (pid, signalNumber);
}

std::optional<int> ChildProcess::WaitForExit (int timeoutMilliseconds)
{
    if (pid <= 0)
        return std::nullopt;
    // The process's descriptor becomes readable when it ends.
    const int process = (int) ::syscall (SYS_pidfd_open, pid, 0);
    // With no descriptor there is no wait, just one check. A time-out needs no handling, as
    // waitpid with WNOHANG decides either way.
    if (process >= 0)
    {
        WaitReadable (process, std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds));
        ::close (process);
    }
    int status = 0;
    if (::waitpid (pid, &status, WNOHANG) != pid)
        return std::nullopt;
    pid = -1;
    // This is the raw wait status, to be read with WIFEXITED and its kin: an exit code of 3 comes
    // as 768.
    return status;
}
