#include "tools/offline_host/OfflineRender.h"

#include "shell/bridge/HostBlockBridge.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <chrono>
#include <thread>

namespace
{
    // The host writes each block as JUCE's MemoryBlock base64 text: the byte count, a dot, then exactly the
    // characters that many bytes need. The decoder allocates whatever count it reads (a negative one aborts the
    // process), so any other text is refused before the state is handed over.
    bool IsWholeBase64Block (const juce::String& text)
    {
        const auto dot = text.indexOfChar ('.');
        if (dot < 1 || dot > 9 || ! text.substring (0, dot).containsOnly ("0123456789"))
            return false;
        const auto bytes = (int64_t) text.substring (0, dot).getLargeIntValue();
        const auto digits = text.substring (dot + 1);
        return digits.containsOnly (".+0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")
               && (int64_t) digits.length() == (bytes * 8 + 5) / 6;
    }

    // How long the message thread serves the plug-in between looks at the render thread.
    constexpr int kDispatchSliceMs = 2;

    // Copies the source's channels onto the plug-in's inputs; a mono input hears the average of all source channels.
    void FillInput (juce::AudioBuffer<float>& block, const juce::AudioBuffer<float>& source, int start, int count,
                    int pluginInputs)
    {
        block.clear();
        const int sourceChannels = source.getNumChannels();
        for (int channel = 0; channel < pluginInputs; ++channel)
        {
            if (pluginInputs == 1)
            {
                for (int c = 0; c < sourceChannels; ++c)
                    block.addFrom (0, 0, source, c, start, count, 1.0f / (float) sourceChannels);
            }
            else
            {
                block.copyFrom (channel, 0, source, std::min (channel, sourceChannels - 1), start, count);
            }
        }
    }
}

std::unique_ptr<OfflineRender> OfflineRender::Load (const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& error)
{
    if (! bundle.exists())
    {
        error = "plug-in not found: " + bundle.getFullPathName();
        return nullptr;
    }
    if (sampleRate <= 0.0 || blockSize < 1)
    {
        error = "no rate or block size to render at";
        return nullptr;
    }
    // The plug-in would load and play silence, so say why up front.
    if (const int rate = (int) std::floor (sampleRate + 0.5); HostBlockBridge::StageFactorFor (rate, false) == 0)
    {
        error = "the plug-in does not run at " + juce::String (rate) + " Hz, only at 44100 or 48000 Hz times 1, 2, "
                "4, 8 or 16";
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    if (descriptions.isEmpty())
    {
        error = "no VST3 plug-in in " + bundle.getFullPathName();
        return nullptr;
    }

    juce::String loadError;
    auto instance = format.createInstanceFromDescription (*descriptions[0], sampleRate, blockSize, loadError);
    if (instance == nullptr)
    {
        error = "the plug-in failed to load: " + loadError;
        return nullptr;
    }
    instance->enableAllBuses();
    return std::unique_ptr<OfflineRender> (new OfflineRender (std::move (instance), *descriptions[0], sampleRate, blockSize));
}

OfflineRender::OfflineRender (std::unique_ptr<juce::AudioPluginInstance> instance,
                              const juce::PluginDescription& pluginDescription, double rate, int block)
    : plugin (std::move (instance)), description (pluginDescription), sampleRate (rate), blockSize (block)
{
}

OfflineRender::~OfflineRender()
{
    plugin.reset();
    // Plug-ins finish their teardown with calls posted to the message thread.
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating(); messages != nullptr && messages->isThisTheMessageThread())
        messages->runDispatchLoopUntil (50);
}

bool OfflineRender::LoadState (const juce::MemoryBlock& state, juce::String& error)
{
    if (state.getSize() > (size_t) std::numeric_limits<int>::max())
    {
        error = "too large for a plug-in state";
        return false;
    }
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState") || xml->getChildByName ("IComponent") == nullptr)
    {
        error = "not a VST3 plug-in state saved by this host";
        return false;
    }
    for (const auto* part : xml->getChildIterator())
        if (! IsWholeBase64Block (part->getAllSubText()))
        {
            error = "its " + part->getTagName() + " block is damaged";
            return false;
        }
    plugin->setStateInformation (state.getData(), (int) state.getSize());
    return true;
}

juce::MemoryBlock OfflineRender::SaveState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

bool OfflineRender::SetPatchBay (int number, float value)
{
    const juce::String name = "Patch Bay " + juce::String (number);
    for (auto* parameter : plugin->getParameters())
        if (parameter->getName (128) == name)
        {
            parameter->setValueNotifyingHost (value);
            return true;
        }
    return false;
}

void OfflineRender::PreRoll (int frames)
{
    preRollFrames = std::max (frames, 0);
    if (transport == nullptr && preRollFrames > 0)
        PlayTransport (120.0);
}

void OfflineRender::PlayTransport (double beatsPerMinute)
{
    transport = std::make_unique<PlayingTransport> (sampleRate);
    transport->tempo = beatsPerMinute;
    plugin->setPlayHead (transport.get());
}

juce::Optional<juce::AudioPlayHead::PositionInfo> OfflineRender::PlayingTransport::getPosition() const
{
    PositionInfo info;
    const double seconds = (double) sample / sampleRate;
    const double beats = seconds * tempo / 60.0;
    info.setIsPlaying (playing);
    info.setBpm (tempo);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setTimeInSamples (sample);
    info.setTimeInSeconds (seconds);
    info.setPpqPosition (beats);
    info.setPpqPositionOfLastBarStart (4.0 * std::floor (beats / 4.0));
    return info;
}

OfflineRender::Result OfflineRender::Render (const juce::AudioBuffer<float>& source)
{
    return Play (source, CyclesFor (source.getNumSamples()));
}

std::vector<OfflineRender::Cycle> OfflineRender::CyclesFor (int sourceFrames) const
{
    std::vector<Cycle> cycles;
    // Frames from the pre-roll's first: the source's frame t is frame t + preRollFrames of the stream.
    const int streamFrames = preRollFrames + sourceFrames;
    for (int at = 0, index = 0; at < streamFrames; ++index)
    {
        const int last = (int) blockLengths.size() - 1;
        const int length = blockLengths.empty() ? blockSize : blockLengths[(size_t) std::min (index, last)];
        int count = std::min (std::clamp (length, 1, blockSize), streamFrames - at);
        // A DAW ends a cycle where its transport starts to roll, so no block is half stopped and half playing.
        if (at < preRollFrames)
            count = std::min (count, preRollFrames - at);
        const int start = at - preRollFrames;
        Cycle cycle;
        cycle.frames = count;
        cycle.position = std::max (start, 0);
        cycle.rolling = start >= 0;
        if (start >= 0)
            cycle.sourceFrame = start;
        cycles.push_back (cycle);
        at += count;
    }
    return cycles;
}

OfflineRender::Result OfflineRender::Play (const juce::AudioBuffer<float>& source, const std::vector<Cycle>& cycles)
{
    Result result;
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (sampleRate, blockSize);
    result.latencyAtStart = ReportedLatency();

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread())
    {
        std::atomic<bool> done { false };
        std::thread renderThread ([&] {
            PlayCycles (source, cycles, result);
            done.store (true);
        });
        while (! done.load())
            messages->runDispatchLoopUntil (kDispatchSliceMs);
        renderThread.join();
    }
    else
    {
        PlayCycles (source, cycles, result);
    }

    result.latencyAtEnd = ReportedLatency();
    plugin->releaseResources();
    result.midi.updateMatchedPairs();
    return result;
}

// The plug-in's own answer: the host's copy is read before the plug-in is activated and then follows its notices
// on the message thread, some time later.
int OfflineRender::ReportedLatency()
{
    struct Component final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    plugin->getExtensions (visitor);
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (visitor.component == nullptr
        || visitor.component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, (void**) &processor)
               != Steinberg::kResultOk
        || processor == nullptr)
        return plugin->getLatencySamples();
    const auto latency = (int) processor->getLatencySamples();
    processor->release();
    return latency;
}

void OfflineRender::PlayCycles (const juce::AudioBuffer<float>& source, const std::vector<Cycle>& cycles,
                                Result& result)
{
    const int totalFrames = source.getNumSamples();
    const int inputs = plugin->getTotalNumInputChannels();
    const int outputs = plugin->getTotalNumOutputChannels();
    juce::AudioBuffer<float> block (std::max ({ inputs, outputs, 1 }), blockSize);
    result.audio.setSize (std::max (outputs, 1), totalFrames);
    result.audio.clear();
    result.audioSeconds = totalFrames / sampleRate;
    juce::MidiBuffer midi;

    for (const auto& cycle : cycles)
    {
        const int count = std::clamp (cycle.frames, 1, blockSize);
        // The block's frames from `from` to `to` are the source's from `start` on; the rest is silence.
        const int start = cycle.sourceFrame.value_or (0);
        const int from = cycle.sourceFrame ? std::clamp (-start, 0, count) : count;
        const int to = cycle.sourceFrame ? std::clamp (totalFrames - start, from, count) : count;
        block.setSize (block.getNumChannels(), count, true, false, true);
        block.clear();
        if (to > from && source.getNumChannels() > 0)
        {
            juce::AudioBuffer<float> played (block.getArrayOfWritePointers(), block.getNumChannels(), from, to - from);
            FillInput (played, source, start + from, to - from, inputs);
        }
        midi.clear();
        if (transport != nullptr)
        {
            transport->sample = cycle.position;
            transport->playing = cycle.rolling;
        }

        plugin->setNonRealtime (cycle.offline);
        const auto began = std::chrono::steady_clock::now();
        if (cycle.bypassed)
            plugin->processBlockBypassed (block, midi);
        else
            plugin->processBlock (block, midi);
        result.processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
        ++result.blocks;

        if (! cycle.sourceFrame)
            continue;
        for (int channel = 0; channel < outputs && to > from; ++channel)
            result.audio.copyFrom (channel, start + from, block, channel, from, to - from);
        for (const auto metadata : midi)
        {
            if (start + metadata.samplePosition < 0)
                continue;
            auto message = metadata.getMessage();
            message.setTimeStamp ((start + metadata.samplePosition) / sampleRate);
            result.midi.addEvent (message);
        }
    }
    plugin->setNonRealtime (true);

    // The render ends as a host's stop does: the transport stops and the plug-in is reset, which closes the notes
    // and pedals it left on in the next block it plays. Those releases end the render; nothing else of that block
    // (its audio is past the end) is kept.
    if (transport != nullptr)
    {
        transport->sample = totalFrames;
        transport->playing = false;
    }
    plugin->reset();
    block.setSize (block.getNumChannels(), blockSize, false, false, true);
    block.clear();
    midi.clear();
    plugin->processBlock (block, midi);
    for (const auto metadata : midi)
    {
        auto message = metadata.getMessage();
        if (! message.isNoteOff() && ! message.isController())
            continue;
        message.setTimeStamp (totalFrames / sampleRate);
        result.midi.addEvent (message);
    }
}
