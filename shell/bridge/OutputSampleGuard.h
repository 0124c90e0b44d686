#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The last guard of what leaves the plug-in or the standalone, whatever a module does: a sample that is not finite
// becomes 0 and one beyond the loudest a sound can be (kLoudestSample, +24 dBFS) is held there. The audio thread
// counts what it mends; another thread says it once a session.
class OutputSampleGuard
{
public:
    // Audio thread: mends the samples in place; never blocks or allocates.
    void Mend (float* samples, int count) noexcept;

    // Any thread: how many samples were mended so far.
    int64_t Mended() const noexcept { return mended.load (std::memory_order_relaxed); }

    // Any thread but the audio thread: the line to log the first time it is asked after a sample was mended; empty
    // before and ever after.
    std::string TakeReport();

private:
    std::atomic<int64_t> mended { 0 };
    std::atomic<bool> reported { false };
};
