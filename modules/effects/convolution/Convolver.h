#pragma once

#include "dsp/convolution/TwoStageConvolver.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class Convolver;

// The worker "v" of one Convolver: sleeps until its owner hands it a tail block.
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
// The wait before the previous tail block is swapped in is bounded: a worker that has not finished within the wait
// limit and has not begun the block loses it, and the calling thread computes it itself and counts an overrun. The
// output is the same either way.
class Convolver : public TwoStageConvolver
{
public:
    static constexpr std::chrono::microseconds kDefaultWaitLimit { 1000 };

    // withWorker false makes a convolver whose tail blocks are always computed by the caller of Process.
    explicit Convolver (bool withWorker = true);
    ~Convolver() override;

    // Tail blocks the caller of Process had to compute because the worker had not begun them in time.
    int64_t Overruns() const noexcept { return overruns.load (std::memory_order_relaxed); }
    bool HasWorker() const noexcept { return worker != nullptr; }
    bool WorkerIsRealtime() const noexcept { return realtimeWorker; }

    void SetWaitLimit (std::chrono::microseconds limit) noexcept { waitLimit = limit; }

protected:
    void StartBackgroundProcessing() override;
    void WaitForBackgroundProcessing() override;

private:
    friend class ConvolverBackgroundThread;

    enum Job : int { idle, pending, running, done };

    // Runs the handed-over block unless someone else has taken it already.
    bool RunPendingJob();

    std::unique_ptr<ConvolverBackgroundThread> worker;
    bool realtimeWorker = false;
    std::atomic<int> job { idle };
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    std::atomic<int64_t> overruns { 0 };
    std::chrono::microseconds waitLimit = kDefaultWaitLimit;
};
