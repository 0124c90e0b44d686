#pragma once

#include <atomic>
#include <cstdint>

// The engine's musical context for the current block. Modules poll single fields through the record's address
// without locking; the engine rewrites it on the audio thread once per block.
struct EngineTimingRecord
{
    std::atomic<int32_t> blockCounter { 0 };
    std::atomic<int32_t> tempo { 120 };
    std::atomic<bool> playing { false };
    std::atomic<int32_t> recording { 0 };
    std::atomic<int8_t> numerator { 4 };
    std::atomic<int8_t> denominator { 4 };
    // Position in quarter notes: the host's while it plays, else the engine's own play head.
    std::atomic<double> ppq { 0.0 };
    // Running musical position in quarter notes, not clamped.
    std::atomic<double> beatClock { 4.0 };
    // The beat clock within 0..1,000,000, as knobs are evaluated.
    std::atomic<double> songPosition { 0.0 };
};

// The running play head in quarter notes, unclamped, from the record that a module API's block counter address
// points into (the counter is its first member); 0 without an engine.
inline double PublishedBeatClock (const int32_t* blockCounter)
{
    if (blockCounter == nullptr)
        return 0.0;
    return reinterpret_cast<const EngineTimingRecord*> (blockCounter)->beatClock.load (std::memory_order_relaxed);
}

// The transport as the engine published it for the current block.
struct PublishedTransport
{
    bool playing = false;
    // Quarter notes since the transport's start.
    double beat = 0.0;
};

// Stopped at 0 without an engine.
inline PublishedTransport ReadPublishedTransport (const int32_t* blockCounter)
{
    if (blockCounter == nullptr)
        return {};
    const auto* record = reinterpret_cast<const EngineTimingRecord*> (blockCounter);
    return { record->playing.load (std::memory_order_relaxed), record->ppq.load (std::memory_order_relaxed) };
}
