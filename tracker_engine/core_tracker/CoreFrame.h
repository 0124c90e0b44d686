#pragma once

#include <cstdint>

// One note of a core tracker frame.
struct CoreNote
{
    // Non-zero for every valid note and the same for the note's whole life.
    uint64_t key = 0;
    int32_t note = 0;
    // Fractional MIDI note number, 69 = 440 Hz.
    float pitch = 0.0f;
    float frequency = 0.0f;
    float level = 0.0f;
    float confidence = 0.0f;
    uint64_t startTime = 0;
};

// The core tracker's result of one hop: its time (input samples consumed at the hop's end), up to six notes and the
// RMS of the hop's clamped input.
struct CoreFrame
{
    static constexpr int32_t kMaximumNotes = 6;

    uint64_t time = 0;
    int32_t count = 0;
    CoreNote notes[kMaximumNotes] {};
    float hopLevel = 0.0f;
};
