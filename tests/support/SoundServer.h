#pragma once

#include "tests/support/TempFolder.h"

#include <sys/types.h>

#include <chrono>
#include <string>

// A PulseAudio server of the test's own, in a private folder, with one null sink at the rate as its default output:
// no user session, sound card or bus is needed. It ends with the test's process, even one that crashes. A second null
// sink, when named, stands for an interface's input running on a clock of its own: its monitor is recorded as
// "<name>.monitor".
class SoundServer
{
public:
    explicit SoundServer (int rate, const std::string& inputSink = {});
    ~SoundServer();
    SoundServer (const SoundServer&) = delete;
    SoundServer& operator= (const SoundServer&) = delete;

    // Whether the server says it is ready within the time (it may take a while on a loaded machine); false at once
    // when it ends first.
    bool WaitUntilReady (std::chrono::seconds limit);
    // What PULSE_SERVER names it by.
    const std::string& Address() const { return address; }

private:
    TempFolder folder { "quorvane-sound-server" };
    std::string address;
    pid_t pid = 0;
    int notifySocket = -1;
    int processHandle = -1;
};
