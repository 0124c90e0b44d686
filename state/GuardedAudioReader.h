#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

// Hands on another reader's samples while they are sound. A decoded sample that is not finite or lies beyond the
// loudest a sound can be (IsSoundSample) is what only damaged or hostile data decodes to: that read and every one after
// it give silence, and the reader counts as damaged. Readers of whole numbers cannot leave full scale; only readers of
// floating-point data are looked at. Reading never allocates, so the audio thread may read.
class GuardedAudioReader final : public juce::AudioFormatReader
{
public:
    explicit GuardedAudioReader (std::unique_ptr<juce::AudioFormatReader> reader);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
    juce::AudioChannelSet getChannelLayout() override { return reader->getChannelLayout(); }

    // The reader whose samples it hands on.
    juce::AudioFormatReader& Guarded() const noexcept { return *reader; }
    // Whether a read met samples no sound has; any thread may ask.
    bool Damaged() const noexcept { return damaged.load (std::memory_order_relaxed); }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::atomic<bool> damaged { false };
};
