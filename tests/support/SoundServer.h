#pragma once

#include "tests/support/TempFolder.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A PulseAudio server of the test's own, in a private folder, with one null sink at the rate as its default output:
// no user session, sound card or bus is needed. It ends with the test's process, even one that crashes. A second null
// sink, when named, stands for an interface's input running on a clock of its own: its monitor is recorded as
// "<name>.monitor". A test can kill it, freeze it and let it go on, and start it again at the same address.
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

    // Ends it at once, as a crash does: its clients' connections close.
    void Kill();
    // Stops it where it is and lets it go on (SIGSTOP and SIGCONT): its clients' connections stay open, unanswered.
    void Freeze();
    void Thaw();
    // Starts a fresh server at the same address once this one has ended (it is killed first); whether it is ready
    // within the time.
    bool StartAgain (std::chrono::seconds limit);

private:
    void Launch();

    TempFolder folder { "quorvane-sound-server" };
    std::vector<std::string> arguments, environment;
    std::string address;
    pid_t pid = 0;
    int notifySocket = -1;
    int processHandle = -1;
};
