#pragma once

#include <atomic>
#include <cstdint>

class SustainVeskUnit;
struct StringBuffer;

// One sustained string or note as the sustainer's face shows it.
struct SustainDisplayRecord
{
    static constexpr uint32_t sustaining = 1;
    static constexpr uint32_t ready = 2;
    static constexpr uint32_t fading = 4;

    // The string record's id or the note's id; 0 for an empty record.
    uint64_t id = 0;
    // MIDI note number; -1 when empty.
    float pitch = -1.0f;
    // Linear amplitudes.
    float inputLevel = 0.0f;
    float sustainLevel = 0.0f;
    uint32_t flags = 0;
};

struct SustainDisplaySnapshot
{
    static constexpr int32_t recordCount = 8;
    // Bits of state.
    static constexpr int32_t enabled = 1;
    static constexpr int32_t stringInput = 2;

    SustainDisplayRecord records[recordCount];
    // dBFS.
    float threshold = -36.0f;
    int32_t state = 0;
};

// The engine's strings: every record cleared, the threshold and state set, then one record per sounding string of
// the frame (when there is one) with its sustain status and, when the engine's input record of that id filled the
// block, its input level.
void FillSustainDisplay (SustainDisplaySnapshot& snapshot, const SustainVeskUnit& engine, const StringBuffer* strings,
                         bool enable, float thresholdDb);

// Hands snapshots from the one audio-thread writer to face readers without locks: the words are atomics written
// between two increments of a sequence counter, odd while a writer is inside; a reader keeps a copy only when the
// counter was even and unchanged around it.
class SustainDisplayChannel
{
public:
    SustainDisplayChannel() { Publish ({}); }

    void Publish (const SustainDisplaySnapshot& snapshot);
    // Up to three attempts; false, with out untouched, when every attempt met a writer.
    bool Read (SustainDisplaySnapshot& out) const;

    // For tests that hold the counter odd, as a writer stopped midway would.
    std::atomic<uint32_t> sequence { 0 };

private:
    struct Words
    {
        std::atomic<uint64_t> id { 0 };
        std::atomic<uint64_t> pitchAndInput { 0 };
        std::atomic<uint64_t> sustainAndFlags { 0 };
    };
    Words records[SustainDisplaySnapshot::recordCount];
    std::atomic<float> threshold { -36.0f };
    std::atomic<int32_t> state { 0 };
};
