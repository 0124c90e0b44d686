#include "shell/EngineBlockSink.h"

#include "interface/TavrelInterface.h"
#include "shell/engine/ExternalAudioSystem.h"
#include "shell/engine/SkelmorEngine.h"
#include "shell/player/SkelmorPlayer.h"


#include <algorithm>

EngineBlockSink::EngineBlockSink (TavrelInterface& owner, SkelmorPlayer& rackPlayer, EnginePlayHead& enginePlayHead)
    : tavrelInterface (owner),
      engine (rackPlayer.GetEngine()),
      externalAudio (dynamic_cast<ExternalAudioSystem*> (engine.GetExternalAudio())),
      player (&rackPlayer),
      playHead (enginePlayHead)
{
    controlChanges.reserve (InternalBlock::maxControlChanges);
    // The planes are made here, so the audio thread only ever writes into them.
    input.count = InternalBlock::numFrames;
    input.GetMono();
    input.GetStereo();
    input.EightChannelPlane();
    output.count = InternalBlock::numFrames;
}

// The engine keeps running its rack at its own rate; a new host rate is only requested here. The pump rebuilds
// the rack at that rate (or switches at once when the rack is empty) and the bridge resamples until then.
void EngineBlockSink::PrepareEngine (int internalRate, int maximumInternalBlock, bool mayWaitForCommands)
{
    tavrelInterface.Log ("Preparing to play: " + juce::String (internalRate) + "/" + juce::String (maximumInternalBlock),
                         false);
    tavrelInterface.requestedSampleRate.store (internalRate);
    engine.largestHostBlock.store (maximumInternalBlock);
    if (enginePrepared)
        engine.Suspend();
    engine.Prepare (internalRate);
    enginePrepared = true;
    if (internalRate != engine.processingSampleRate.load())
    {
        // Live, the bridge converts until the pump has built the rack again at this rate; offline the rack is built
        // again first, and the render waits for it.
        if (mayWaitForCommands)
            tavrelInterface.reloadBeforeOfflineRender.store (true);
        tavrelInterface.RequestPump();
    }
    player->prepared.store (true);
    if (IsInterfaceBusy())
    {
        tavrelInterface.WaitForCommands (mayWaitForCommands);
        player->PrepareIfDeferred();
    }
}

void EngineBlockSink::ReleaseEngine()
{
    tavrelInterface.ReleaseResources();
    enginePrepared = false;
}

void EngineBlockSink::WaitForCommands()
{
    // However long the host took since its last block (a busy machine is no different from a host at the clock's
    // pace), an offline block waits for a patch load its state restore started.
    if (IsInterfaceBusy())
        tavrelInterface.WaitForCommands (true);
    // An offline render must not play its first blocks through processors a busy rack left unprepared.
    player->PrepareIfDeferred();
}

InternalBlockSink::HostTransport EngineBlockSink::GetHostTransport()
{
    auto* host = playHead.hostPlayHead.load();
    if (host == nullptr)
        return {};
    const auto position = host->getPosition();
    if (! position.hasValue())
        return {};
    HostTransport transport;
    transport.stopped = ! position->getIsPlaying() && ! position->getIsRecording();
    if (const auto samples = position->getTimeInSamples())
        transport.position = *samples;
    return transport;
}

bool EngineBlockSink::IsInterfaceBusy() const
{
    return tavrelInterface.hostPatchPending.load() != 0 || tavrelInterface.reloadBeforeOfflineRender.load()
           || tavrelInterface.HasCommands();
}

void EngineBlockSink::SetHostSampleRate (int sampleRate)
{
    engine.hostSampleRate.store (sampleRate);
    playHead.hostSampleRate.store (sampleRate);
}

int EngineBlockSink::GetProcessingSampleRate()
{
    return engine.processingSampleRate.load();
}

void EngineBlockSink::PublishHostBlock (int numFrames, int numInputChannels, int numOutputChannels)
{
    engine.hostBlockSize.store (numFrames);
    engine.hostInputChannels.store (numInputChannels);
    engine.hostOutputChannels.store (numOutputChannels);
}

void EngineBlockSink::PublishBufferedSamples (int buffered, int average)
{
    engine.bufferedSamples.store (buffered);
    engine.averageBufferedSamples.store (average);
}

// A block that another thread keeps out (a prepare the host's busy rack left to the message thread, a rack edit)
// went without the rack: offline, how many blocks that cost depended on the machine's load. So an offline block waits
// until it is let in, unless it runs on the message thread, for which the holder may be waiting.
template <typename Taken>
bool EngineBlockSink::TakeOrWaitOffline (OfflineWait& wait, Taken&& taken)
{
    if (taken())
        return true;
    if (! engine.IsNonRealtime() || juce::MessageManager::existsAndIsCurrentThread())
        return false;
    return wait.Wait (taken);
}

void EngineBlockSink::CountMendedOutput (int samples)
{
    engine.mendedOutputSamples.fetch_add (samples, std::memory_order_relaxed);
}

void EngineBlockSink::ReportStreamOffTheGrid()
{
    engine.offGridStreams.fetch_add (1, std::memory_order_relaxed);
}

// Held for the whole host block, so a layout swap or a patch load never lands between two internal blocks of it.
bool EngineBlockSink::TryLockAudio()
{
    // While a restored host state is built the engine does not run; leaving the mutex alone lets the loader in
    // even when an offline render calls back to back.
    if (tavrelInterface.hostPatchPending.load() == 1)
        return false;
    if (! TakeOrWaitOffline (audioWait, [this] { return player->audioMutex.try_lock(); }))
        return false;
    // The holder was not the prepare a busy rack put off: that runs now, before the block, under the same lock.
    if (engine.IsNonRealtime())
        player->PrepareIfDeferred();
    return true;
}

void EngineBlockSink::UnlockAudio()
{
    player->audioMutex.unlock();
}

bool EngineBlockSink::TryResetPlayer()
{
    return TakeOrWaitOffline (resetWait, [this] { return player->TryResetHostStream(); });
}

void EngineBlockSink::DropMidiOutput()
{
    engine.DrainMidiOutput (noEvents);
    engine.GetMidiOutput().clear();
}

bool EngineBlockSink::ProcessInternalBlock (const InternalBlock& block)
{
    // A restored host state is still being built: the rack is not the one the host saved.
    if (tavrelInterface.hostPatchPending.load() == 1)
        return false;

    constexpr int n = InternalBlock::numFrames;
    input.count = n;
    int64_t filePosition = -1, fileLength = -1;
    int32_t fileKey = -1;

    if (externalAudio != nullptr
        && externalAudio->ReadBlock (input.monoPlane->samples, n, filePosition, fileLength, fileKey))
    {
        input.layout = AudioBlock::mono;
        input.monoPlane->count = n;
    }
    else if (block.numInputChannels == 1)
    {
        input.layout = AudioBlock::mono;
        std::copy (block.input[0], block.input[0] + n, input.monoPlane->samples);
        input.monoPlane->count = n;
    }
    else if (block.numInputChannels == 2)
    {
        input.layout = AudioBlock::stereo;
        std::copy (block.input[0], block.input[0] + n, input.stereoPlane->left);
        std::copy (block.input[1], block.input[1] + n, input.stereoPlane->right);
        input.stereoPlane->count = n;
    }
    else
    {
        input.layout = AudioBlock::eightChannels;
        auto& plane = *input.eightChannelPlane;
        plane.Reset();
        plane.count = n;
        for (int channel = 0; channel < MultiChannelBuffer::channelCount; ++channel)
        {
            auto& pair = plane.pairs[channel / 2];
            pair.count = n;
            float* destination = channel % 2 == 0 ? pair.left : pair.right;
            if (channel < block.numInputChannels)
                std::copy (block.input[channel], block.input[channel] + n, destination);
            else
                std::fill (destination, destination + n, 0.0f);
        }
    }

    controlChanges.assign (block.controllers.begin(), block.controllers.end());
    output.count = n;
    playHead.blockStart.store (block.firstInputFrame);
    juce::AudioPlayHead* const forwarder = playHead.hostPlayHead.load() != nullptr ? &playHead : nullptr;
    engine.ProcessBlock (input, output, block.program, controlChanges, forwarder, filePosition, fileLength, fileKey,
                         { &block.midi, block.generatedEvents });

    std::copy (output.left, output.left + n, block.output[0]);
    std::copy (output.right, output.right + n, block.output[1]);
    return true;
}

void EngineBlockSink::TakeMidiOutput (juce::MidiBuffer& midi)
{
    engine.DrainMidiOutput (noEvents);
    midi.clear();
    midi.addEvents (engine.GetMidiOutput(), 0, -1, 0);
    engine.GetMidiOutput().clear();
}
