#pragma once

#include "common/MessageThreadCaller.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>

// The worker thread of a command: runs its body on its own thread and hands functions back to the message thread,
// waiting for them. Cancelling answers a waiting call with false without running it, so a worker never waits for a
// message thread that is waiting for the worker.
class MessageThreadWorker : public juce::Thread, public MessageThreadCaller, private juce::AsyncUpdater
{
public:
    explicit MessageThreadWorker (const juce::String& threadName);
    // The thread must have ended: its owner deletes a command only once WaitForWorker answered true.
    ~MessageThreadWorker() override;

    // True when the function ran on the message thread; its answer is dropped.
    bool callOnMessageThread (const std::function<void()>& f);
    bool callOnMessageThread (const std::function<bool()>& job) override;
    bool IsBeingStopped() const override { return threadShouldExit(); }
    void SetAwaitingAsynchronousCreation (bool awaiting) override { needsMessageLoop.store (awaiting); }

    // Message thread: runs the waiting call, if any.
    virtual void HandlePendingCalls();

    // Asks the thread to exit and answers a waiting call with false.
    static void CancelWorker (MessageThreadWorker& worker);
    // Cancels, then waits until the thread has ended, for at most bound; on the message thread the worker's calls are
    // serviced meanwhile (they are answered with false, the worker being cancelled). False when it still runs.
    static bool WaitForWorker (MessageThreadWorker& worker, std::chrono::milliseconds bound);
    // One round of servicing on the message thread; false when the caller should return to the message loop.
    bool ServiceOnce();

    // Whether the calling thread is running a worker's call right now.
    static bool IsRunningCallOnThisThread();

    std::atomic<bool> needsMessageLoop { false };

protected:
    virtual void InvokeCall (std::function<void()>& f) { f(); }

private:
    void handleAsyncUpdate() override { HandlePendingCalls(); }

    juce::CriticalSection workerLock;
    std::packaged_task<bool (bool)> pendingCall;
};
