/*
 * Passes reads through to a wrapped reader and checks floating-point results before the caller
 * sees them.
 */
#include "state/GuardedAudioReader.h"

#include "common/LoudestSample.h"

#include <cstring>

// The base is initialised before the member, so the format name is read while inner still holds
// the reader; inner must not be null.
GuardedAudioReader::GuardedAudioReader (std::unique_ptr<juce::AudioFormatReader> inner)
    : juce::AudioFormatReader (nullptr, inner->getFormatName()), reader (std::move (inner))
{
    sampleRate = reader->sampleRate;
    bitsPerSample = reader->bitsPerSample;
    lengthInSamples = reader->lengthInSamples;
    numChannels = reader->numChannels;
    usesFloatingPointData = reader->usesFloatingPointData;
    metadataValues = reader->metadataValues;
}

bool GuardedAudioReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    // Once the flag is set the wrapped reader is no longer asked, and the read falls through to
    // the silence below.
    const bool read = ! Damaged()
                   && reader->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples);
    bool sound = read;
    // Floating-point readers put float bits into the int buffers, hence the cast; null channels
    // are skipped.
    if (read && usesFloatingPointData)
        for (int ch = 0; ch < numDestChannels && sound; ++ch)
            if (const auto* samples = reinterpret_cast<const float*> (destChannels[ch]))
                for (int i = startOffsetInDestBuffer; i < startOffsetInDestBuffer + numSamples && sound; ++i)
                    sound = IsSoundSample (samples[i]);
    if (sound)
        return true;
    // A read that merely failed does not set the flag, so a later one may still succeed.
    if (read)
        damaged.store (true, std::memory_order_relaxed);
    for (int ch = 0; ch < numDestChannels; ++ch)
        if (destChannels[ch] != nullptr)
            std::memset (destChannels[ch] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) numSamples);
    return false;
}
