#pragma once

#include "dsp/convolution/PartitionedConvolver.h"

#include <cstddef>
#include <vector>

// Two-stage convolution with zero latency for long responses. With head block H and tail block T (both rounded up
// to powers of two):
//   response[0, T)      runs in blocks of H on the calling thread (the head);
//   response[T, 2T)     runs in blocks of H on the calling thread, its output used one tail block later;
//   response[2T, end)   runs in blocks of T, once per T input samples, in the background step, its output used
//                       two tail blocks later.
// The background step goes through the two hooks, which run it inline unless a subclass moves it to a worker: the
// start hook right after a completed tail block of input has been handed over, the wait hook before the previous
// tail output is swapped in. The hooks are called only for responses longer than 2T.
//
// Trailing response samples of magnitude below kTrimThreshold are dropped. Init allocates; Process neither
// allocates nor blocks (beyond what the wait hook does).
class TwoStageConvolver
{
public:
    static constexpr float kTrimThreshold = 1e-6f;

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
    // Whether the response reaches past the first tail block, so that Process calls the hooks.
    bool UsesBackground() const noexcept { return ! backgroundInput.empty(); }

protected:
    virtual void StartBackgroundProcessing() { DoBackgroundProcessing(); }
    virtual void WaitForBackgroundProcessing() {}

    // One tail block of the background input into the tail output. Runs between a start hook and the completion
    // the next wait hook waits for.
    void DoBackgroundProcessing() noexcept;

private:
    void Clear();

    size_t headBlockSize = 0;
    size_t tailBlockSize = 0;
    size_t responseLength = 0;
    PartitionedConvolver head;
    PartitionedConvolver firstTail;
    PartitionedConvolver tail;
    std::vector<float> firstTailOutput, firstTailReady;
    std::vector<float> tailOutput, tailReady;
    std::vector<float> backgroundInput;
    std::vector<float> tailInput;
    size_t tailInputFill = 0;
    size_t readyPosition = 0;
};
