/*
 * Keeps shifted mono samples in a fixed ring buffer between the caller that feeds blocks and the
 * one that takes them out. Shift appends at the write index, Take removes from the read index, and
 * the available count tells a full ring from an empty one.
 */
#include "shell/player/BlockPitchShifter.h"

#include <algorithm>
#include <cmath>

void BlockPitchShifter::Reset (int32_t sampleRate)
{
    rate = sampleRate;
    readIndex = 0;
    writeIndex = 0;
    available = 0;
}

void BlockPitchShifter::Shift (const MonoBuffer& block, float)
{
    Append (block.samples, std::clamp (block.count, 0, AudioBlock::maxSamples));
}

void BlockPitchShifter::Append (const float* samples, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        ring[writeIndex] = samples[i];
        writeIndex = (writeIndex + 1) % ringSize;
    }
    // A reader that falls behind loses the oldest samples.
    available += count;
    if (available > ringSize)
    {
        // With 960 samples waiting and 128 added, 1088 exceeds the ring by 64, so the read index
        // skips those 64.
        readIndex = (readIndex + available - ringSize) % ringSize;
        available = ringSize;
    }
}

bool BlockPitchShifter::Take (float* destination, int32_t count)
{
    if (count < 0 || count > available)
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        destination[i] = ring[readIndex];
        readIndex = (readIndex + 1) % ringSize;
    }
    available -= count;
    return true;
}

void ShiftPitchBlock (BlockPitchShifter& shifter, const MonoBuffer& block, float semitones)
{
    const float shift = std::isfinite (semitones) ? std::clamp (semitones, -12.0f, 12.0f) : 0.0f;
    shifter.Shift (block, shift);
}
