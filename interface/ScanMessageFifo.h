#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// The plug-in scanner's progress messages for the user interface: a ring with one place always free, so at most 99
// messages wait. The scanner drops the oldest message when the ring is full, so that ring has two takers; the
// mutex keeps a taker from copying a message while the scanner overwrites it.
struct ScanMessageFifo
{
    static constexpr int32_t capacity = 100;

    std::atomic<int32_t> readPosition { 0 };
    std::atomic<int32_t> writePosition { 0 };
    juce::String messages[capacity];
    std::mutex mutex;
};

// 1 when the message was stored, 0 when the ring is full.
int ScanMessageFifoPush (ScanMessageFifo& fifo, const juce::String& message);
// 1 with the oldest message taken into out, 0 when the ring is empty.
int ScanMessageFifoPop (ScanMessageFifo& fifo, juce::String& out);
