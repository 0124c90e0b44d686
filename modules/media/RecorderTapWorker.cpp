/*
 * Want stores a wish and wakes the worker, whose loop starts or stops the tap to match. Two
 * counters, wishes made and wishes handled, let WaitUntilSettled tell when the worker has caught
 * up. Finish joins the thread before it touches the tap itself.
 */
#include "modules/media/RecorderTapWorker.h"

#include <algorithm>

RecorderTapWorker::RecorderTapWorker (AppleTapFactory& tapFactory, void* tapOwner, AppleTap::Callback receiver)
    : juce::Thread ("Recorder tap"), factory (tapFactory), owner (tapOwner), callback (receiver)
{
    startThread();
}

RecorderTapWorker::~RecorderTapWorker()
{
    Finish();
}

void RecorderTapWorker::Want (bool run, uint32_t rate)
{
    if (finished.load())
        return;
    wantedRate.store (rate);
    wanted.store (run);
    wishes.fetch_add (1);
    // Released after the stores, so the woken worker finds this wish or a newer one.
    wake.release();
}

void RecorderTapWorker::Finish()
{
    // A second call, such as the destructor's after an explicit Finish, returns here.
    if (finished.exchange (true))
        return;
    signalThreadShouldExit();
    // The worker sleeps on the semaphore and would not notice the exit signal without this.
    wake.release();
    stopThread (-1);
    if (tap != nullptr && tapRunning)
        tap->Stop();
    tapRunning = false;
    std::scoped_lock lock (stateLock);
    // Counts the remaining wishes as handled, so waiters do not sit out their limit.
    wishesHandled = wishes.load();
    settled.notify_all();
}

std::string RecorderTapWorker::Failure() const
{
    std::scoped_lock lock (stateLock);
    return failure;
}

bool RecorderTapWorker::WaitUntilSettled (std::chrono::milliseconds limit)
{
    std::unique_lock lock (stateLock);
    const uint64_t made = wishes.load();
    return settled.wait_for (lock, limit, [this, made] { return wishesHandled >= made; });
}

void RecorderTapWorker::run()
{
    while (true)
    {
        wake.acquire();
        if (threadShouldExit())
            return;
        // Only the latest wish counts: a switch turned on and off again before the worker woke leaves the tap off.
        const uint64_t seen = wishes.load();
        // Read after the count: a wish arriving in between may be acted on now but is counted at
        // its own wake.
        const bool run = wanted.load();
        std::string text;
        if (run && ! tapRunning)
        {
            // A factory that gives no tap leaves the failure text empty, and the next wish to run
            // asks it again.
            if (tap == nullptr)
                tap = factory (owner);
            if (tap != nullptr)
            {
                tapRunning = tap->Start (wantedRate.load(), callback) == 0;
                if (! tapRunning)
                    text = tap->FailureText();
            }
        }
        else if (! run && tapRunning)
        {
            tap->Stop();
            tapRunning = false;
        }
        std::scoped_lock lock (stateLock);
        // A wish to stop keeps the last start's failure readable.
        if (run)
            failure = std::move (text);
        wishesHandled = std::max (wishesHandled, seen);
        settled.notify_all();
    }
}
