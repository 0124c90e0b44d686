/*
 * Carries blocks and figures between the bridge and the engine, with the play head told where each
 * block begins. ProcessInternalBlock takes no lock itself: it belongs between a TryLockAudio that
 * returned true and the matching UnlockAudio. The input, output and controller buffers are members
 * reused from block to block, so only one block may be under way at a time.
 */
#pragma once

#include "common/OfflineWait.h"
#include "modules/framework/AudioBlock.h"
#include "shell/EnginePlayHead.h"
#include "shell/bridge/InternalBlockSink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

class ExternalAudioSystem;
class SkelmorEngine;
class SkelmorPlayer;
class TavrelInterface;

// Drives the engine with the bridge's 128-frame blocks: the processor's side of the road from host to rack.
class EngineBlockSink final : public InternalBlockSink
{
public:
    EngineBlockSink (TavrelInterface& tavrelInterface, SkelmorPlayer& player, EnginePlayHead& playHead);

    void PrepareEngine (int internalRate, int maximumInternalBlock, bool mayWaitForCommands) override;
    void ReleaseEngine() override;
    void SetHostSampleRate (int sampleRate) override;
    int GetProcessingSampleRate() override;
    void SetRateRatio (double ratio) override { playHead.rateRatio.store (ratio); }
    void WaitForCommands() override;
    HostTransport GetHostTransport() override;
    void PublishHostBlock (int numFrames, int numInputChannels, int numOutputChannels) override;
    void PublishBufferedSamples (int buffered, int averageBuffered) override;
    void CountMendedOutput (int samples) override;
    void ReportStreamOffTheGrid() override;
    bool TryLockAudio() override;
    void UnlockAudio() override;
    bool TryResetPlayer() override;
    void DropMidiOutput() override;
    bool ProcessInternalBlock (const InternalBlock& block) override;
    void TakeMidiOutput (juce::MidiBuffer& midi) override;

private:
    bool IsInterfaceBusy() const;
    // An offline block on a thread that may wait: waits until taken() holds; a live one only tries.
    template <typename Taken>
    bool TakeOrWaitOffline (OfflineWait& wait, Taken&& taken);

    TavrelInterface& tavrelInterface;
    SkelmorEngine& engine;
    // Null when the engine's external audio is of another type or absent; blocks then take the
    // host's input.
    ExternalAudioSystem* externalAudio;
    SkelmorPlayer* player;
    EnginePlayHead& playHead;
    // Lets PrepareEngine suspend the engine only when an earlier prepare has not been released
    // since.
    bool enginePrepared = false;
    OfflineWait audioWait;
    OfflineWait resetWait;

    AudioBlock input;
    StereoBuffer output;
    std::vector<std::pair<int, int>> controlChanges;
    juce::MidiBuffer noEvents;
};
