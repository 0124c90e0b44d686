#pragma once

#include "shell/bridge/HostBlockBridge.h"
#include "tests/bridge/PassThroughSink.h"

#include <array>
#include <atomic>
#include <vector>

// A bridge over a pass-through sink (or one built on it), with the processor's parameter store and callback lock.
template <typename Sink = PassThroughSink>
struct BasicBridgeRig
{
    explicit BasicBridgeRig (bool standalone = false, int64_t historySamples = HostBlockBridge::defaultHistorySamples)
        : bridge (sink, { changed, values }, callbackLock, standalone, historySamples)
    {
        // The host's buffer: room for every event of an internal block at the highest stage factor.
        hostMidi.ensureSize (65536);
    }

    static HostBlockBridge::HostLayout MonoInStereoOut()
    {
        HostBlockBridge::HostLayout layout;
        layout.numInputBuses = 1;
        layout.inputBusChannels[0] = 1;
        layout.totalInputChannels = 1;
        layout.totalOutputChannels = 2;
        return layout;
    }

    void SetParameter (int index, float value)
    {
        values[(size_t) index - 1] = value;
        changed[(size_t) index - 1] = true;
    }

    // Runs one host block in place on the given channels; hostMidi goes in and comes back as the host's output.
    void Block (std::vector<std::vector<float>>& channels, int start, int numFrames, bool bypassed = false)
    {
        std::array<float*, 8> pointers {};
        for (size_t ch = 0; ch < channels.size(); ++ch)
            pointers[ch] = channels[ch].data() + start;

        juce::AudioBuffer<float> buffer (pointers.data(), (int) channels.size(), numFrames);

        if (bypassed)
            bridge.processBlockBypassed (buffer, hostMidi, layout);
        else
            bridge.processBlock (buffer, hostMidi, layout);
    }

    // Feeds a mono signal in host blocks of blockSize (the last one shorter) and returns the left and right outputs.
    std::array<std::vector<float>, 2> RunMono (const std::vector<float>& input, int blockSize)
    {
        std::vector<std::vector<float>> channels { input, std::vector<float> (input.size(), 0.0f) };

        for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
        {
            hostMidi.clear();
            Block (channels, (int) start, (int) std::min<size_t> ((size_t) blockSize, input.size() - start));
        }

        return { channels[0], channels[1] };
    }

    // Runs an empty block of numFrames frames with the given MIDI and returns the MIDI the host gets back.
    juce::MidiBuffer Midi (const juce::MidiBuffer& in, int numFrames, bool bypassed = false)
    {
        std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) std::max (numFrames, 1), 0.0f));
        hostMidi.clear();
        for (const auto event : in)
            hostMidi.addEvent (event.data, event.numBytes, event.samplePosition);

        Block (channels, 0, numFrames, bypassed);

        juce::MidiBuffer out;
        for (const auto event : hostMidi)
            out.addEvent (event.data, event.numBytes, event.samplePosition);
        return out;
    }

    Sink sink;
    std::array<std::atomic<bool>, 9> changed {};
    std::array<std::atomic<float>, 9> values {};
    juce::CriticalSection callbackLock;
    HostBlockBridge bridge;
    HostBlockBridge::HostLayout layout = MonoInStereoOut();
    juce::MidiBuffer hostMidi;
};

using BridgeRig = BasicBridgeRig<>;
