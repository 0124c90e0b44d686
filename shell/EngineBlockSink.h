#pragma once

#include "modules/framework/AudioBlock.h"
#include "shell/bridge/InternalBlockSink.h"

#include <atomic>
#include <utility>
#include <vector>

class SkelmorEngine;
class SkelmorPlayer;

namespace juce { class AudioPlayHead; }

// Drives the engine with the bridge's 128-frame blocks: the processor's side of the road from host to rack.
class EngineBlockSink final : public InternalBlockSink
{
public:
    // The player, when there is one, is marked prepared whenever the engine is prepared.
    EngineBlockSink (SkelmorEngine& engine, SkelmorPlayer* player, std::atomic<double>& rateRatio,
                     std::atomic<juce::AudioPlayHead*>& hostPlayHead);

    void PrepareEngine (int internalRate, int maximumInternalBlock, bool mayWaitForCommands) override;
    void ReleaseEngine() override;
    void SetHostSampleRate (int sampleRate) override;
    int GetProcessingSampleRate() override;
    void SetRateRatio (double ratio) override { rateRatio.store (ratio); }
    void WaitForCommands() override {}
    void PublishHostBlock (int numFrames, int numInputChannels, int numOutputChannels) override;
    void PublishBufferedSamples (int buffered, int averageBuffered) override;
    bool TryLockAudio() override;
    void UnlockAudio() override;
    bool TryResetPlayer() override;
    void DropMidiOutput() override;
    bool ProcessInternalBlock (const InternalBlock& block) override;
    void TakeMidiOutput (juce::MidiBuffer& midi) override;

private:
    SkelmorEngine& engine;
    SkelmorPlayer* player;
    std::atomic<double>& rateRatio;
    std::atomic<juce::AudioPlayHead*>& hostPlayHead;

    AudioBlock input;
    StereoBuffer output;
    std::vector<std::pair<int, int>> controlChanges;
    juce::MidiBuffer noEvents;
};
