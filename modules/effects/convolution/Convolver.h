#pragma once

#include "common/OfflineWait.h"
#include "dsp/convolution/TwoStageConvolver.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <semaphore>

class Convolver;

// The worker "v" of one Convolver: sleeps on its owner's semaphore until a tail block is queued.
class ConvolverBackgroundThread : public juce::Thread
{
public:
    explicit ConvolverBackgroundThread (Convolver& owner);
    ~ConvolverBackgroundThread() override;

    void run() override;

private:
    Convolver* owner;
};

// One channel of two-stage convolution whose tail blocks run on a worker thread of their own. The worker runs at
// real-time priority where the system allows it, else as a normal thread of the highest priority.
//
// The caller of Process never waits for the worker: it wakes it through a semaphore, and a tail block the worker has
// not finished in time plays without it and counts as a miss. Offline (a render that is not real time) the caller
// runs the tail blocks itself, so that nothing is missed; a block the worker took before the switch is waited for
// until it is done (only a hang times out).
class Convolver : public TwoStageConvolver
{
public:
    // withWorker false makes a convolver whose tail blocks are always computed by the caller of Process.
    explicit Convolver (bool withWorker = true);
    ~Convolver() override;

    bool HasWorker() const noexcept { return worker != nullptr; }
    bool WorkerIsRealtime() const noexcept { return realtimeWorker; }
    // The caller of Process: true while the host renders offline.
    void SetOffline (bool offline) noexcept { runsInline = offline; }

    const OfflineWait& GetOfflineWait() const noexcept { return offlineWait; }

protected:
    void StartBackgroundProcessing() override;
    void AwaitJob (uint64_t job) noexcept override;

private:
    friend class ConvolverBackgroundThread;

    // Runs the queued jobs unless another thread is running them; false then.
    bool TryRunJobs() noexcept;

    std::unique_ptr<ConvolverBackgroundThread> worker;
    bool realtimeWorker = false;
    bool runsInline = false;
    OfflineWait offlineWait;
    std::counting_semaphore<> wake { 0 };
    std::atomic<bool> running { false };
};
