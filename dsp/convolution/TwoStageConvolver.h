#pragma once

#include "dsp/convolution/PartitionedConvolver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// Two-stage convolution with zero latency for long responses. With head block H and tail block T (both rounded up
// to powers of two):
//   response[0, T)      runs in blocks of H on the calling thread (the head);
//   response[T, 2T)     runs in blocks of H on the calling thread, its output used one tail block later;
//   response[2T, end)   runs in blocks of T, once per T input samples, as a background job, its output used two
//                       tail blocks later.
// Each completed tail block of input is queued as a background job (a few slots, each job its own input and output)
// and the start hook is called; it runs the queue inline unless a subclass moves it to a worker. Process never waits
// for a job: when the output a tail block needs is not finished, that block plays without the late part and a miss
// is counted; the job still runs, so the later blocks come out right. When every slot is still queued, the new
// input block is left out of the late part (a miss too). Only responses longer than 2T queue jobs.
//
// Trailing response samples of magnitude below kTrimThreshold are dropped. Init allocates; Process neither
// allocates nor blocks.
class TwoStageConvolver
{
public:
    static constexpr float kTrimThreshold = 1e-6f;
    static constexpr size_t kBackgroundSlots = 3;

    TwoStageConvolver();
    virtual ~TwoStageConvolver();

    TwoStageConvolver (const TwoStageConvolver&) = delete;
    TwoStageConvolver& operator= (const TwoStageConvolver&) = delete;

    // False when either block size is 0 or the head block exceeds the tail block; the convolver is then empty.
    // Must not run while a background step is outstanding.
    bool Init (size_t headBlockSize, size_t tailBlockSize, const float* response, size_t responseLength);

    // Writes len samples of the convolution to output (input and output must not overlap).
    void Process (const float* input, float* output, size_t len) noexcept;

    size_t HeadBlockSize() const noexcept { return headBlockSize; }
    size_t TailBlockSize() const noexcept { return tailBlockSize; }
    // The response length after trimming.
    size_t ResponseLength() const noexcept { return responseLength; }
    // Whether the response reaches past the first tail block, so that Process queues background jobs.
    bool UsesBackground() const noexcept { return ! backgroundInput.empty(); }
    // Tail blocks that played without their late part, or whose input was left out of it.
    int64_t Misses() const noexcept { return misses.load (std::memory_order_relaxed); }
    // Background jobs queued and not finished.
    bool HasQueuedJobs() const noexcept;

protected:
    virtual void StartBackgroundProcessing() { RunQueuedJobs(); }
    // Before a tail block plays the output of the job: a subclass whose jobs run elsewhere may wait for it here.
    virtual void AwaitJob (uint64_t) noexcept {}
    bool IsJobFinished (uint64_t job) const noexcept { return finished.load (std::memory_order_acquire) > job; }

    // Runs every queued job in order. One thread at a time.
    void RunQueuedJobs() noexcept;
private:
    void Clear();
    // At the end of a tail block of input: the finished output for the next one, then the new job.
    void QueueTailBlock() noexcept;

    size_t headBlockSize = 0;
    size_t tailBlockSize = 0;
    size_t responseLength = 0;
    PartitionedConvolver head;
    PartitionedConvolver firstTail;
    PartitionedConvolver tail;
    std::vector<float> firstTailOutput, firstTailReady;
    std::vector<float> tailReady;
    // kBackgroundSlots tail blocks each: job j reads input slot j % slots and writes output slot j % slots.
    std::vector<float> backgroundInput, backgroundOutput;
    std::vector<float> tailInput;
    size_t tailInputFill = 0;
    size_t readyPosition = 0;
    // Jobs queued by Process and finished by RunQueuedJobs, counting from Init.
    std::atomic<uint64_t> queued { 0 };
    std::atomic<uint64_t> finished { 0 };
    // The job whose output the next tail block plays; -1 when its input was left out.
    int64_t dueJob = -1;
    std::atomic<int64_t> misses { 0 };
};
