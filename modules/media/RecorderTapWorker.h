#pragma once

#include "modules/framework/AppleTap.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

// Starts and stops a recorder's tap of the system's sound on a thread of its own ("Recorder tap"). The record switch
// can turn on any thread (a click, a cable, the host, a loaded value), and only the audio thread sees every turn; a
// tap's start waits for the sound server, which the audio thread may not. So the audio thread only says what it wants
// and never waits; the worker makes the tap from the factory on the first start and keeps it for the recorder's life.
class RecorderTapWorker final : private juce::Thread
{
public:
    RecorderTapWorker (AppleTapFactory& factory, void* owner, AppleTap::Callback callback);
    ~RecorderTapWorker() override;

    // Any thread, the audio thread too: the tap is to run at the rate, or not to run.
    void Want (bool run, uint32_t rate);
    // Ends the worker, stopping the tap; later wishes do nothing.
    void Finish();
    // Why the tap's last start failed, for the status line; empty once it runs or before any start.
    std::string Failure() const;
    // Waits until every wish made so far has been acted on, or the time is up; true when it has.
    bool WaitUntilSettled (std::chrono::milliseconds limit);

private:
    void run() override;

    AppleTapFactory& factory;
    void* owner;
    AppleTap::Callback callback;
    std::unique_ptr<AppleTap> tap;
    bool tapRunning = false;

    std::atomic<bool> wanted { false };
    std::atomic<uint32_t> wantedRate { 48000 };
    std::atomic<uint64_t> wishes { 0 };
    std::counting_semaphore<> wake { 0 };
    std::atomic<bool> finished { false };

    mutable std::mutex stateLock;
    std::condition_variable settled;
    uint64_t wishesHandled = 0;
    std::string failure;
};
