#pragma once

#include "modules/framework/ModuleHostProcessor.h"

#include <atomic>
#include <mutex>

// A module processor whose module does part of its work on a worker thread of its own ("worker" and a number),
// started by the first preparation (at real-time priority when the system allows it) and running the module's loop
// until shutdown.
class ThreadedModuleHostProcessor : public ModuleHostProcessor
{
public:
    ThreadedModuleHostProcessor (ModuleAPI& motherApi, const juce::String& processorName,
                                 const juce::String& processorDescription, PluginHostID hostId);
    // Waits until the module's loop has returned, so the module is never destroyed under it.
    ~ThreadedModuleHostProcessor() override;

    // Clears the run flag and does not wait for the thread.
    void Shutdown() override;
    // Within one cycle of the module's loop.
    void AwaitShutdown() override;
    // After a shutdown: waits until the module's loop has returned (within one of its cycles); false when it has
    // not within the time.
    bool WaitForWorkerLoopToEnd (int timeoutMilliseconds) { return loopEnded.wait (timeoutMilliseconds); }

protected:
    // Off the audio thread: after a shutdown whose worker has not ended yet, waits for it (one cycle of its loop)
    // before starting the next, so that a worker runs whenever the flag is set.
    void PrepareForBlocks (int sampleRate, int blockSize) override;

private:
    // A member rather than a base: the thread calls through the worker's vtable, which stays whole while the
    // processor's destructors run, until the worker is destroyed after the thread has ended.
    class Worker final : public juce::Thread
    {
    public:
        explicit Worker (ThreadedModuleHostProcessor& owner);
        void run() override;

    private:
        ThreadedModuleHostProcessor& processor;
    };

    std::atomic<bool> runFlag { false };
    // Signalled when the module's loop returns; cleared before a worker starts.
    juce::WaitableEvent loopEnded { true };
    std::mutex startMutex;
    Worker worker { *this };
};
