#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The host's play head as the engine reads it: sample positions at the engine's rate and, while the host's transport
// moves, the place of the engine block being run rather than of the host block it completed in, so what the engine
// hears of the transport does not depend on how the host cuts its blocks.
class EnginePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override;
    bool canControlTransport() override;
    void transportPlay (bool shouldStartPlaying) override;
    void transportRecord (bool shouldStartRecording) override;
    void transportRewind() override;

    std::atomic<juce::AudioPlayHead*> hostPlayHead { nullptr };
    // Host rate over the engine's rate.
    std::atomic<double> rateRatio { 1.0 };
    std::atomic<int> hostSampleRate { 0 };
    // Host frames from the host block's first frame to the first input frame of the engine block being run; negative
    // when that began in an earlier host block.
    std::atomic<int> blockStart { 0 };
};
