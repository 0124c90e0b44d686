#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand
{
    class RubberBandStretcher;
}

// Shifts a mono stream by up to an octave either way with Rubber Band's real-time stretcher, 128 samples in per
// block, into an output ring from which the caller takes blocks of 128. The ring starts primed with enough silence
// that, once prepared, every block of 128 in leaves 128 ready, so the delay stays the same block after block.
class BlockPitchShifter
{
public:
    static constexpr int32_t blockSize = 128;

    BlockPitchShifter();
    ~BlockPitchShifter();
    BlockPitchShifter (const BlockPitchShifter&) = delete;
    BlockPitchShifter& operator= (const BlockPitchShifter&) = delete;

    // Off the audio thread: builds the stretcher and ring for the rate (keeping those already built for it) and
    // starts over. A rate of 0 or less releases them.
    void Prepare (int32_t sampleRate);
    // Audio thread: starts over without touching the heap when the stretcher was built for this rate; for another
    // rate the shifter stays unprepared, taking nothing and offering nothing, until Prepare.
    void Reset (int32_t sampleRate);

    bool IsPrepared() const { return prepared; }
    int32_t GetSampleRate() const { return rate; }
    // Samples between a sample's arrival and its leaving when unshifted (a shifted sound's centre leaves up to
    // about 10 ms sooner shifted up, and about 25 ms later an octave down). 0 while unprepared.
    int32_t GetLatency() const { return prepared ? latency : 0; }

    // Exactly blockSize samples enter, shifted by semitones (-12..12, as ShiftPitchBlock gives them; the ratio is
    // kept to steps of 1/4096, under a cent); any other
    // count, or an unprepared shifter, takes nothing. Non-finite samples enter as zeros.
    void Shift (const float* samples, int32_t count, float semitones);
    int32_t Available() const { return available; }
    // False, with nothing taken, when fewer than count samples are ready.
    bool Take (float* destination, int32_t count);

private:
    void GrowResamplerTables();
    int32_t MeasureLatency();
    void StartOver();
    void Feed (const float* samples, int32_t count);
    void Collect();

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    int32_t builtRate = 0;
    int32_t rate = 0;
    bool prepared = false;
    double pitchScale = 1.0;
    int32_t padSamples = 0;
    int32_t startDelay = 0;
    int32_t primedSamples = 0;
    int32_t latency = 0;
    int32_t discard = 0;

    std::vector<float> ring;
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t available = 0;
    float input[blockSize] {};
};

// The per-block step both the pitch shifter module and the output stage's mono path take: feeds the block to the
// shifter at the shift, clamped to -12..12 semitones (0 for a non-finite shift).
void ShiftPitchBlock (BlockPitchShifter& shifter, const float* samples, int32_t count, float semitones);
