/*
 * Runs queued tail blocks on a worker thread or, offline, on the caller's own thread. Both go
 * through TryRunJobs, whose flag lets one thread at a time work on the queue.
 */
#include "modules/effects/convolution/Convolver.h"

ConvolverBackgroundThread::ConvolverBackgroundThread (Convolver& convolver)
    : juce::Thread ("v"),
      owner (&convolver)
{
}

ConvolverBackgroundThread::~ConvolverBackgroundThread()
{
    signalThreadShouldExit();
    // The thread may be asleep in acquire, so it needs this wake-up to see the exit request.
    owner->wake.release();
    stopThread (-1);
}

void ConvolverBackgroundThread::run()
{
    for (;;)
    {
        owner->wake.acquire();
        if (threadShouldExit())
            return;
        owner->TryRunJobs();
    }
}

Convolver::Convolver (bool withWorker)
{
    if (! withWorker)
        return;
    worker = std::make_unique<ConvolverBackgroundThread> (*this);
    juce::Thread::RealtimeOptions options;
    options.priority = 5;
    realtimeWorker = worker->startRealtimeThread (options);
    if (! realtimeWorker && ! worker->startThread (juce::Thread::Priority::highest))
        worker.reset();
}

Convolver::~Convolver()
{
    // Joins the thread while the semaphore and flag it uses still exist; they are declared after
    // worker and would otherwise be destroyed first.
    worker.reset();
}

bool Convolver::TryRunJobs() noexcept
{
    // Acquire here pairs with the release below, so the next thread sees all that the previous one
    // wrote.
    if (running.exchange (true, std::memory_order_acquire))
        return false;
    RunQueuedJobs();
    running.store (false, std::memory_order_release);
    return true;
}

void Convolver::StartBackgroundProcessing()
{
    if (worker == nullptr || runsInline)
    {
        // Offline only can the worker be inside a block, one queued before the switch.
        offlineWait.Wait ([this] { return TryRunJobs(); });
        return;
    }
    wake.release();
}

void Convolver::AwaitJob (uint64_t job) noexcept
{
    if (worker == nullptr || ! runsInline || IsJobFinished (job))
        return;
    offlineWait.Wait ([this, job] {
        TryRunJobs();
        return IsJobFinished (job);
    });
}
