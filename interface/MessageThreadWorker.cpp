/*
 * Lets a worker thread have functions run on the message thread and wait for their answers. A call
 * becomes a packaged task in the single pendingCall place, guarded by workerLock, and an async
 * update or a thread waiting for the worker takes it out and runs it. The worker sleeps on the
 * task's future meanwhile, so code that removes a task must run it or destroy it. Cancelling runs
 * the task with false, which ends the wait without calling the job.
 */
#include "interface/MessageThreadWorker.h"

#include "common/WaitForExecutionOnMainThread.h"

#include <chrono>
#include <thread>

namespace
{
    thread_local bool insideMessageThreadCall = false;

    bool OnMessageThread()
    {
        return juce::MessageManager::existsAndIsCurrentThread();
    }

    void SleepTwoMilliseconds()
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

MessageThreadWorker::MessageThreadWorker (const juce::String& threadName) : juce::Thread (threadName)
{
}

MessageThreadWorker::~MessageThreadWorker()
{
    // A promise never kept gives its waiter a broken promise, never a hang.
    {
        const juce::ScopedLock lock (workerLock);
        pendingCall = {};
    }
    cancelPendingUpdate();
    stopThread (-1);
}

bool MessageThreadWorker::IsRunningCallOnThisThread()
{
    return insideMessageThreadCall;
}

bool MessageThreadWorker::callOnMessageThread (const std::function<void()>& f)
{
    return callOnMessageThread (std::function<bool()> ([&f] { f(); return true; }));
}

bool MessageThreadWorker::callOnMessageThread (const std::function<bool()>& job)
{
    const bool isThisWorker = juce::Thread::getCurrentThread() == this;
    // A worker already told to exit gets false at once, even for a job it could have run directly.
    if (isThisWorker && threadShouldExit())
        return false;
    if (OnMessageThread())
        return job();
    // The message thread cannot run anything while this thread holds its lock, so waiting for it
    // here would never end.
    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        messageManager != nullptr && messageManager->currentThreadHasLockedMessageManager())
        return false;

    if (! isThisWorker)
    {
        bool answer = false;
        const bool ran = waitForExecutionOnMainThread ([&] { answer = job(); });
        return ran && answer;
    }

    bool answer = false;
    std::packaged_task<bool (bool)> task ([this, &job, &answer] (bool proceed)
    {
        if (proceed)
        {
            // The references to job and answer stay valid because the worker's stack frame waits
            // in future.get() below.
            std::function<void()> call = [&job, &answer] { answer = job(); };
            InvokeCall (call);
        }
        return proceed;
    });
    auto future = task.get_future();
    {
        const juce::ScopedLock lock (workerLock);
        // CancelWorker raises the exit flag before it takes this lock. Either the flag is seen
        // here, or the task is already stored and CancelWorker finds it.
        if (threadShouldExit())
            return false;
        pendingCall = std::move (task);
    }
    triggerAsyncUpdate();
    try
    {
        return future.get() && answer;
    }
    catch (const std::future_error&)
    {
        return false;
    }
}

void MessageThreadWorker::HandlePendingCalls()
{
    std::packaged_task<bool (bool)> call;
    {
        const juce::ScopedLock lock (workerLock);
        // The task is moved out so that it runs without the lock, and so that no second caller can
        // run it.
        call = std::move (pendingCall);
        pendingCall = {};
    }
    if (! call.valid())
        return;
    const bool wasInside = insideMessageThreadCall;
    insideMessageThreadCall = true;
    call (! threadShouldExit());
    insideMessageThreadCall = wasInside;
}

void MessageThreadWorker::CancelWorker (MessageThreadWorker& worker)
{
    worker.signalThreadShouldExit();
    std::packaged_task<bool (bool)> call;
    {
        const juce::ScopedLock lock (worker.workerLock);
        call = std::move (worker.pendingCall);
        worker.pendingCall = {};
    }
    if (call.valid())
        call (false);
}

bool MessageThreadWorker::ServiceOnce()
{
    HandlePendingCalls();
    if (needsMessageLoop.load() && ! threadShouldExit())
        return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (2);
    while (isThreadRunning() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    return true;
}

bool MessageThreadWorker::WaitForWorker (MessageThreadWorker& worker, std::chrono::milliseconds bound)
{
    CancelWorker (worker);
    const bool onMessageThread = OnMessageThread();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (worker.isThreadRunning())
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        if (onMessageThread)
            worker.HandlePendingCalls();
        SleepTwoMilliseconds();
    }
    // An update triggered for a call already answered may still be queued; it is dropped here.
    worker.cancelPendingUpdate();
    return true;
}
