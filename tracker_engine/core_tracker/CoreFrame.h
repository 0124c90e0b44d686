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

// Called once per completed hop with the caller's context and the hop's frame, which lives until the next hop.
using CoreFrameCallback = void (*) (void* context, const CoreFrame* frame);

// One voice the core tracker follows from hop to hop, and one entry of a hop's candidate list. Its front is the
// voice's current note, exactly as the delivered frame carries it; key is the voice id, 0 for an empty slot.
struct VoiceRecord
{
    static constexpr int32_t kHarmonics = 16;

    uint64_t key = 0;
    int32_t note = 0;
    float pitch = 0.0f;
    float frequency = 0.0f;
    float level = 0.0f;
    float confidence = 0.0f;
    // The hop in which the voice was created.
    uint64_t startTime = 0;
    // Key of the scorer note the voice follows in this hop; 0 for a voice taken from the monophonic decision.
    uint64_t sourceKey = 0;
    // Id of the monophonic note linked to the voice; 0 when none.
    uint64_t monoNoteId = 0;
    // The hop in which the voice took up a note the scorer struck in that very hop, or a strike time taken over.
    uint64_t strikeTime = 0;
    uint8_t strikeInherited = 0;
    // Started by the monophonic decision and not yet continued by a scorer note.
    uint8_t repickArmed = 0;
    // Last refresh of the peaks below; 0 when never.
    uint64_t peaksTime = 0;
    uint64_t rivalMonoNoteId = 0;
    uint64_t rivalMonoTime = 0;
    // Decaying peak amplitudes of harmonics 1 to 16 of the voice's pitch, in the monophonic tracker's signal.
    float harmonicPeaks[kHarmonics] {};
    float windowLevelPeak = 0.0f;
    // Consecutive positive release tests, 0 to 2.
    int32_t releaseCount = 0;

    CoreNote Note() const noexcept { return { key, note, pitch, frequency, level, confidence, startTime }; }
};
