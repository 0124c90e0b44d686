#pragma once

#include "modules/framework/AudioBlock.h"

#include <cstdint>

// Shifts a mono stream by up to an octave either way and keeps the result in an output ring from which the caller
// takes blocks of 128. Until the audio-effect services land the samples pass unshifted and without delay.
class BlockPitchShifter
{
public:
    static constexpr int32_t ringSize = 1024;

    explicit BlockPitchShifter (int32_t sampleRate) { Reset (sampleRate); }
    virtual ~BlockPitchShifter() = default;

    // Starts over for a new rate without touching the heap.
    virtual void Reset (int32_t sampleRate);
    virtual void Shift (const MonoBuffer& block, float semitones);

    int32_t Available() const { return available; }
    // False, with nothing taken, when fewer than count samples are ready.
    bool Take (float* destination, int32_t count);
    int32_t GetSampleRate() const { return rate; }

protected:
    void Append (const float* samples, int32_t count);

private:
    int32_t rate = 0;
    float ring[ringSize] {};
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t available = 0;
};

// Feeds the block to the shifter with the shift clamped to -12..12 semitones.
void ShiftPitchBlock (BlockPitchShifter& shifter, const MonoBuffer& block, float semitones);
