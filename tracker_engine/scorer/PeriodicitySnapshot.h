#pragma once

#include <array>
#include <cstdint>

// How periodic the newest input is at a measured pitch: correlation, level balance and difference energy of the
// signal against itself one and two periods earlier, over three window lengths, plus the caller's context values.
struct PeriodicitySnapshot
{
    static constexpr int32_t kValues = 32;

    std::array<float, kValues> values {};
    bool valid = false;
};

// The analysis ring the measurements read: length samples, the newest one just before end (wrapping).
struct RingView
{
    const float* samples = nullptr;
    int32_t length = 0;
};

struct SnapshotContext
{
    int32_t pitch = 0;
    uint64_t age = 0;
    double sampleRate = 0.0;
    float score1 = 0.0f;
    float score2 = 0.0f;
    float level = 0.0f;
    float floor = 0.0f;
    // Eight phase-change features of the pitch; null for zeros.
    const float* phaseFeatures = nullptr;
};

// Measures at fractional MIDI pitch x with the ring read backwards from end; invalid and all zero when x is not
// finite or outside 39.4..88.6, or the ring is too short for two periods and the longest window.
PeriodicitySnapshot MeasurePeriodicitySnapshot (const RingView& ring, int32_t end, double x,
                                                const SnapshotContext& context) noexcept;

// Copies the 505 values of a confirmation input to out and, when its monophonic values describe a confident note
// near pitch, appends the two-lag periodicity values of that note now, 8 ms and 16 ms ago (54 values, zero where not
// measured).
void BuildAttackPeriodicity (float* out, const float* source, const RingView& ring, int32_t ringWriteIndex,
                             int32_t pitch, double sampleRate, float floor) noexcept;
