#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// A program change handed from the user interface to the audio thread, which takes it at the start of a block, so
// that a block never sees half a change.
template <typename Program>
class PendingProgram
{
public:
    // Not on the audio thread: program index, with its record, is to become current; chosen marks a change of
    // program rather than an edit of one, and stays marked until a take.
    void Post (int32_t index, const Program& record, bool chosen = false)
    {
        const juce::SpinLock::ScopedLockType lock (changeLock);
        pendingIndex = index;
        pendingRecord = record;
        pendingChosen = pendingChosen || chosen;
        changePending.store (true, std::memory_order_release);
    }

    // Audio thread (or before the first block): the posted program becomes current in the bank, and chosen (when
    // given) tells whether a change of program was among what was posted. False when none is posted, or while the
    // user interface is posting one.
    template <std::size_t N>
    bool TakeInto (int32_t& current, std::array<Program, N>& programs, bool* chosen = nullptr)
    {
        if (! changePending.load (std::memory_order_acquire))
            return false;
        const juce::SpinLock::ScopedTryLockType lock (changeLock);
        if (! lock.isLocked())
            return false;
        current = pendingIndex;
        programs[(std::size_t) pendingIndex] = pendingRecord;
        if (chosen != nullptr)
            *chosen = pendingChosen;
        pendingChosen = false;
        changePending.store (false, std::memory_order_relaxed);
        return true;
    }

private:
    juce::SpinLock changeLock;
    std::atomic<bool> changePending { false };
    int32_t pendingIndex = 0;
    Program pendingRecord;
    bool pendingChosen = false;
};
