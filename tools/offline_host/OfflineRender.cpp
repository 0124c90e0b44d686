#include "tools/offline_host/OfflineRender.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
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

void OfflineRender::LoadState (const juce::MemoryBlock& state)
{
    plugin->setStateInformation (state.getData(), (int) state.getSize());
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

OfflineRender::Result OfflineRender::Render (const juce::AudioBuffer<float>& source)
{
    Result result;
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (sampleRate, blockSize);

    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && messages->isThisTheMessageThread())
    {
        std::atomic<bool> done { false };
        std::thread renderThread ([&] {
            ProcessBlocks (source, result);
            done.store (true);
        });
        while (! done.load())
            messages->runDispatchLoopUntil (kDispatchSliceMs);
        renderThread.join();
    }
    else
    {
        ProcessBlocks (source, result);
    }

    plugin->releaseResources();
    result.midi.updateMatchedPairs();
    return result;
}

void OfflineRender::ProcessBlocks (const juce::AudioBuffer<float>& source, Result& result)
{
    const int totalFrames = source.getNumSamples();
    const int inputs = plugin->getTotalNumInputChannels();
    const int outputs = plugin->getTotalNumOutputChannels();
    juce::AudioBuffer<float> block (std::max ({ inputs, outputs, 1 }), blockSize);
    result.audio.setSize (std::max (outputs, 1), totalFrames);
    result.audio.clear();
    result.audioSeconds = totalFrames / sampleRate;
    juce::MidiBuffer midi;

    for (int start = 0; start < totalFrames; start += blockSize)
    {
        const int count = std::min (blockSize, totalFrames - start);
        block.setSize (block.getNumChannels(), count, true, false, true);
        if (source.getNumChannels() > 0)
            FillInput (block, source, start, count, inputs);
        else
            block.clear();
        midi.clear();

        const auto began = std::chrono::steady_clock::now();
        plugin->processBlock (block, midi);
        result.processSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();

        for (int channel = 0; channel < outputs; ++channel)
            result.audio.copyFrom (channel, start, block, channel, 0, count);
        for (const auto metadata : midi)
        {
            auto message = metadata.getMessage();
            message.setTimeStamp ((start + metadata.samplePosition) / sampleRate);
            result.midi.addEvent (message);
        }
        ++result.blocks;
    }
}
