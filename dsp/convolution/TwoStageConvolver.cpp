/*
 * Splits a long response over three convolvers, so that the start sounds at once and the far part
 * can be computed elsewhere. Process runs the head on every call, collects input into a tail
 * block, feeds firstTail each time a head block fills, and calls QueueTailBlock when the tail
 * block is full. Two job counters, queued and finished, pass slot ownership between Process and
 * RunQueuedJobs: the release store of each follows the writes it announces.
 */
#include "dsp/convolution/TwoStageConvolver.h"

#include <algorithm>
#include <bit>
#include <cmath>

TwoStageConvolver::TwoStageConvolver() = default;
TwoStageConvolver::~TwoStageConvolver() = default;

void TwoStageConvolver::Clear()
{
    headBlockSize = tailBlockSize = responseLength = 0;
    firstTailOutput.clear();
    firstTailReady.clear();
    tailReady.clear();
    backgroundInput.clear();
    backgroundOutput.clear();
    tailInput.clear();
    tailInputFill = readyPosition = 0;
    queued.store (0);
    finished.store (0);
    dueJob = -1;
    misses.store (0);
}

bool TwoStageConvolver::Init (size_t headSize, size_t tailSize, const float* response, size_t length)
{
    Clear();
    // Emptied first, so that a failed or shorter setup leaves no earlier response in a stage.
    head.Init (1, nullptr, 0);
    firstTail.Init (1, nullptr, 0);
    tail.Init (1, nullptr, 0);
    if (headSize == 0 || tailSize == 0)
        return false;
    headSize = std::bit_ceil (headSize);
    tailSize = std::bit_ceil (tailSize);
    // Compared after rounding: 120 and 100 both become 128 and are accepted.
    if (headSize > tailSize)
        return false;

    if (response == nullptr)
        length = 0;
    while (length > 0 && std::fabs (response[length - 1]) < kTrimThreshold)
        --length;

    headBlockSize = headSize;
    tailBlockSize = tailSize;
    responseLength = length;

    // With a tail block of 256, a response of 1000 splits into 256 for the head, 256 for firstTail
    // and 488 for tail.
    head.Init (headSize, response, std::min (length, tailSize));
    if (length > tailSize)
    {
        firstTail.Init (headSize, response + tailSize, std::min (length - tailSize, tailSize));
        firstTailOutput.assign (tailSize, 0.0f);
        firstTailReady.assign (tailSize, 0.0f);
        // Left empty for a short response, which tells Process to stop after the head.
        tailInput.assign (tailSize, 0.0f);
    }
    if (length > 2 * tailSize)
    {
        tail.Init (tailSize, response + 2 * tailSize, length - 2 * tailSize);
        tailReady.assign (tailSize, 0.0f);
        backgroundInput.assign (kBackgroundSlots * tailSize, 0.0f);
        backgroundOutput.assign (kBackgroundSlots * tailSize, 0.0f);
    }
    return true;
}

bool TwoStageConvolver::HasQueuedJobs() const noexcept
{
    return finished.load (std::memory_order_acquire) != queued.load (std::memory_order_acquire);
}

void TwoStageConvolver::RunQueuedJobs() noexcept
{
    const uint64_t end = queued.load (std::memory_order_acquire);
    // Order matters, since the tail convolver carries its input history from job to job; a skipped
    // or swapped job would spoil later ones.
    for (uint64_t job = finished.load (std::memory_order_relaxed); job < end; ++job)
    {
        const size_t slot = (job % kBackgroundSlots) * tailBlockSize;
        tail.Process (backgroundInput.data() + slot, backgroundOutput.data() + slot, tailBlockSize);
        finished.store (job + 1, std::memory_order_release);
    }
}

void TwoStageConvolver::QueueTailBlock() noexcept
{
    // A job queued at the end of input block k is collected here at the end of k + 1 and heard
    // during k + 2, which matches the 2T where its part of the response begins.
    if (dueJob >= 0)
        AwaitJob (static_cast<uint64_t> (dueJob));
    if (dueJob >= 0 && IsJobFinished (static_cast<uint64_t> (dueJob)))
    {
        const auto slot = static_cast<std::ptrdiff_t> ((static_cast<size_t> (dueJob) % kBackgroundSlots) * tailBlockSize);
        std::copy_n (backgroundOutput.begin() + slot, tailBlockSize, tailReady.begin());
    }
    else
    {
        if (dueJob >= 0)
            misses.fetch_add (1, std::memory_order_relaxed);
        std::fill (tailReady.begin(), tailReady.end(), 0.0f);
    }

    const uint64_t job = queued.load (std::memory_order_relaxed);
    // Three unfinished jobs mean that the new job's slot is still in use: job 5 shares slot 2 with
    // job 2.
    if (job - finished.load (std::memory_order_acquire) >= kBackgroundSlots)
    {
        misses.fetch_add (1, std::memory_order_relaxed);
        // The next call then plays silence without counting a second miss.
        dueJob = -1;
        return;
    }
    const auto slot = static_cast<std::ptrdiff_t> ((job % kBackgroundSlots) * tailBlockSize);
    std::copy (tailInput.begin(), tailInput.end(), backgroundInput.begin() + slot);
    dueJob = static_cast<int64_t> (job);
    // Published only after the input copy, so a worker that sees the new count also sees the
    // samples.
    queued.store (job + 1, std::memory_order_release);
    StartBackgroundProcessing();
}

void TwoStageConvolver::Process (const float* input, float* output, size_t len) noexcept
{
    if (headBlockSize == 0)
    {
        std::fill (output, output + len, 0.0f);
        return;
    }
    // The head overwrites output and the later parts add to it. The input is read again below, so
    // it must still be intact.
    head.Process (input, output, len);
    if (tailInput.empty())
        return;

    size_t processed = 0;
    while (processed < len)
    {
        // Pieces end at head block edges: with H = 64 and 100 samples held, at most 28 are taken.
        const size_t processing = std::min (len - processed, headBlockSize - tailInputFill % headBlockSize);
        for (size_t i = 0; i < processing; ++i)
            output[processed + i] += firstTailReady[readyPosition + i];
        if (! tailReady.empty())
            for (size_t i = 0; i < processing; ++i)
                output[processed + i] += tailReady[readyPosition + i];
        readyPosition += processing;

        std::copy (input + processed, input + processed + processing,
                   tailInput.begin() + static_cast<std::ptrdiff_t> (tailInputFill));
        tailInputFill += processing;

        if (tailInputFill % headBlockSize == 0)
        {
            const size_t offset = tailInputFill - headBlockSize;
            // Results are written at the same offset as their input but played only after the
            // swap, one tail block later, which supplies the delay of T.
            firstTail.Process (tailInput.data() + offset, firstTailOutput.data() + offset, headBlockSize);
            if (tailInputFill == tailBlockSize)
                std::swap (firstTailReady, firstTailOutput);
        }

        // Must come before the fill returns to 0, while tailInput holds the whole block.
        if (! backgroundInput.empty() && tailInputFill == tailBlockSize)
            QueueTailBlock();

        if (tailInputFill == tailBlockSize)
        {
            tailInputFill = 0;
            readyPosition = 0;
        }
        processed += processing;
    }
}
