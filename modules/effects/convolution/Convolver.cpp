#include "modules/effects/convolution/Convolver.h"

ConvolverBackgroundThread::ConvolverBackgroundThread (Convolver& convolver)
    : juce::Thread ("v"),
      owner (&convolver)
{
}

ConvolverBackgroundThread::~ConvolverBackgroundThread()
{
    signalThreadShouldExit();
    notify();
    stopThread (2000);
}

void ConvolverBackgroundThread::run()
{
    while (! threadShouldExit())
    {
        wait (-1);
        if (threadShouldExit())
            return;
        owner->RunPendingJob();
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
    worker.reset();
}

bool Convolver::RunPendingJob()
{
    int expected = pending;
    if (! job.compare_exchange_strong (expected, running, std::memory_order_acquire))
        return false;
    DoBackgroundProcessing();
    {
        const std::lock_guard<std::mutex> lock (doneMutex);
        job.store (done, std::memory_order_release);
    }
    doneSignal.notify_all();
    return true;
}

void Convolver::StartBackgroundProcessing()
{
    job.store (pending, std::memory_order_release);
    if (worker != nullptr)
        worker->notify();
}

void Convolver::WaitForBackgroundProcessing()
{
    const int state = job.load (std::memory_order_acquire);
    if (state == idle || state == done)
        return;

    if (worker != nullptr)
    {
        std::unique_lock<std::mutex> lock (doneMutex);
        if (doneSignal.wait_for (lock, waitLimit, [this] { return job.load (std::memory_order_acquire) == done; }))
            return;
    }

    if (RunPendingJob())
    {
        overruns.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    // The worker is in the middle of the block: it finishes it in bounded time.
    std::unique_lock<std::mutex> lock (doneMutex);
    doneSignal.wait (lock, [this] { return job.load (std::memory_order_acquire) == done; });
}
