#include "dsp/pitchshift/BlockPitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    using Stretcher = RubberBand::RubberBandStretcher;

    // The finer engine: the faster one, fed blocks of 128, lands shifted tones up to 1.5 % off their pitch. Its
    // short window keeps an octave down under a tenth of a second.
    constexpr Stretcher::Options stretcherOptions = Stretcher::OptionProcessRealTime | Stretcher::OptionThreadingNever
                                                    | Stretcher::OptionPitchHighConsistency
                                                    | Stretcher::OptionEngineFiner | Stretcher::OptionWindowShort;
    constexpr float silence[BlockPitchShifter::blockSize] {};

    // The stretcher's resampler sizes its tables by the numerator of the ratio written as a fraction, and its
    // buffer by how far it reduces the rate, and grows them on the audio thread when a new ratio needs more. On a
    // grid of 1/4096 no ratio from 0.5 to 2 needs more than these, which Prepare plays through once: an octave up
    // first, the longest buffer, then the longest tables, twice each side (the resampler cross-fades between two
    // states).
    constexpr double ratioSteps = 4096.0;
    constexpr double widestRatios[] { 2.0, 8191.0 / ratioSteps, 8189.0 / ratioSteps, 2049.0 / ratioSteps,
                                      2051.0 / ratioSteps };
    constexpr int32_t blocksPerWidestRatio = 8;

    int32_t RoundUpToBlock (size_t samples)
    {
        const auto block = (size_t) BlockPitchShifter::blockSize;
        return (int32_t) ((samples + block - 1) / block * block);
    }
}

BlockPitchShifter::BlockPitchShifter() = default;
BlockPitchShifter::~BlockPitchShifter() = default;

void BlockPitchShifter::Prepare (int32_t sampleRate)
{
    if (sampleRate <= 0)
    {
        stretcher.reset();
        ring = {};
        builtRate = 0;
        rate = sampleRate;
        prepared = false;
        return;
    }
    if (stretcher == nullptr || builtRate != sampleRate)
    {
        stretcher = std::make_unique<Stretcher> ((size_t) sampleRate, 1, stretcherOptions, 1.0, 1.0);
        stretcher->setMaxProcessSize ((size_t) blockSize);
        padSamples = (int32_t) stretcher->getPreferredStartPad();
        startDelay = (int32_t) stretcher->getStartDelay();
        // The stretcher gathers this much input before its first window, and then falls behind by up to a little
        // more while its hops are uneven: two blocks of margin cover that at every shift.
        const size_t gathered = stretcher->getSamplesRequired();
        primedSamples = RoundUpToBlock (gathered) + 2 * blockSize;
        ring.assign (2 * ((size_t) primedSamples + gathered), 0.0f);
        builtRate = sampleRate;
        GrowResamplerTables();
        // The grown buffer holds the signal a little longer than the stretcher's own start delay says.
        StartOver();
        latency = MeasureLatency();
    }
    rate = sampleRate;
    StartOver();
}

int32_t BlockPitchShifter::MeasureLatency()
{
    float click[blockSize] {};
    click[0] = 1.0f;
    Feed (click, blockSize);
    Collect();
    while (available < (int32_t) ring.size() / 2)
    {
        Feed (silence, blockSize);
        Collect();
    }
    int32_t loudest = 0;
    for (int32_t i = 1; i < available; ++i)
        if (std::abs (ring[(size_t) i]) > std::abs (ring[(size_t) loudest]))
            loudest = i;
    return loudest;
}

void BlockPitchShifter::GrowResamplerTables()
{
    const auto drain = [this] {
        float* channels[] { ring.data() };
        for (int32_t ready = stretcher->available(); ready > 0; ready = stretcher->available())
            stretcher->retrieve (channels, std::min ((size_t) ready, ring.size()));
    };
    // The resampler first runs once the first window is gathered.
    for (int32_t fed = 0; fed < primedSamples; fed += blockSize)
    {
        Feed (silence, blockSize);
        drain();
    }
    for (const double ratio : widestRatios)
    {
        stretcher->setPitchScale (ratio);
        for (int32_t b = 0; b < blocksPerWidestRatio; ++b)
        {
            Feed (silence, blockSize);
            drain();
        }
    }
}

void BlockPitchShifter::Reset (int32_t sampleRate)
{
    rate = sampleRate;
    prepared = stretcher != nullptr && builtRate == sampleRate;
    if (prepared)
        StartOver();
    else
        available = 0;
}

void BlockPitchShifter::StartOver()
{
    stretcher->reset();
    stretcher->setPitchScale (1.0);
    pitchScale = 1.0;
    std::fill (ring.begin(), ring.begin() + primedSamples, 0.0f);
    readIndex = 0;
    writeIndex = primedSamples;
    available = primedSamples;
    discard = startDelay;
    prepared = true;
    for (int32_t fed = 0; fed < padSamples; fed += blockSize)
    {
        Feed (silence, std::min (blockSize, padSamples - fed));
        Collect();
    }
}

void BlockPitchShifter::Shift (const float* samples, int32_t count, float semitones)
{
    if (! prepared || samples == nullptr || count != blockSize)
        return;
    for (int32_t i = 0; i < blockSize; ++i)
        input[i] = std::isfinite (samples[i]) ? samples[i] : 0.0f;
    if (const double ratio = std::round (std::exp2 ((double) semitones / 12.0) * ratioSteps) / ratioSteps;
        ratio != pitchScale)
    {
        stretcher->setPitchScale (ratio);
        pitchScale = ratio;
    }
    Feed (input, blockSize);
    Collect();
}

void BlockPitchShifter::Feed (const float* samples, int32_t count)
{
    const float* channels[] { samples };
    stretcher->process (channels, (size_t) count, false);
}

void BlockPitchShifter::Collect()
{
    const auto capacity = (int32_t) ring.size();
    for (int32_t ready = stretcher->available(); ready > 0; ready = stretcher->available())
    {
        // The stretcher's leading output holds its start delay; it is written over and never counted.
        const int32_t contiguous = std::min (capacity - available, capacity - writeIndex);
        const int32_t wanted = std::min (discard > 0 ? std::min (ready, discard) : ready, contiguous);
        if (wanted <= 0)
            return;
        float* channels[] { ring.data() + writeIndex };
        const auto got = (int32_t) stretcher->retrieve (channels, (size_t) wanted);
        if (got <= 0)
            return;
        if (discard > 0)
            discard -= got;
        else
        {
            writeIndex = (writeIndex + got) % capacity;
            available += got;
        }
    }
}

bool BlockPitchShifter::Take (float* destination, int32_t count)
{
    if (count < 0 || count > available || destination == nullptr)
        return false;
    if (count == 0)
        return true;
    const auto capacity = (int32_t) ring.size();
    const int32_t first = std::min (count, capacity - readIndex);
    std::memcpy (destination, ring.data() + readIndex, sizeof (float) * (size_t) first);
    std::memcpy (destination + first, ring.data(), sizeof (float) * (size_t) (count - first));
    readIndex = (readIndex + count) % capacity;
    available -= count;
    return true;
}

void ShiftPitchBlock (BlockPitchShifter& shifter, const float* samples, int32_t count, float semitones)
{
    shifter.Shift (samples, count, std::isfinite (semitones) ? std::clamp (semitones, -12.0f, 12.0f) : 0.0f);
}
