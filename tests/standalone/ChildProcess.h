#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A program the test runs beside itself, killed and reaped with the object if it is still running.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // Starts the program (looked up on the path when it names no folder) with this process's environment, less the
    // variables replaced, and its standard error written to the file; false when it could not be started. One run
    // at a time.
    bool Spawn (const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::pair<std::string, std::string>>& replacedVariables, const std::string& errorsFile);
    pid_t GetPid() const { return pid; }
    bool IsRunning();
    void Signal (int signalNumber);
    // The wait status once the process ended within the time, else nothing. A process still running afterwards is
    // left running.
    std::optional<int> WaitForExit (int timeoutMilliseconds);
    // Ends the process at once, if it runs, and reaps it.
    void Kill();

private:
    pid_t pid = -1;
};
