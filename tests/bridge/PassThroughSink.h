#pragma once

#include "shell/bridge/InternalBlockSink.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

// An engine stand-in that copies its input to its output (mono input to both sides), echoes the MIDI it receives
// and records what reached it. Nothing on its audio path allocates while the recordings stay within their reserve.
class PassThroughSink : public InternalBlockSink
{
public:
    struct Event
    {
        int block = 0;   // index of the engine block that received it
        int position = 0;
        int numBytes = 0;
        std::array<juce::uint8, 3> bytes {};
        bool generated = false;
    };

    PassThroughSink()
    {
        events.reserve (1 << 16);
        channelCounts.reserve (1 << 16);
        // An internal block at the highest stage factor gathers the events of 2048 host frames.
        midiOutput.ensureSize (65536);
        posted.ensureSize (4096);
        lastControllers.reserve (4096);
    }

    // Settings the tests change.
    int fixedProcessingRate = 0;   // 0: the engine runs at the internal rate it is prepared with
    bool audioBusy = false;        // the player's audio mutex is held elsewhere
    bool interfaceBusy = false;    // the engine does not run
    bool playerBusy = false;       // the player reset cannot take the player mutexes
    bool echoMidi = true;
    bool nonFiniteOutput = false;  // the engine's output holds a NaN and an infinity
    bool transportStopped = false; // the host's play head says its transport stands still
    std::optional<int64_t> transportPosition; // where the host's play head says the block begins
    float loudOutput = 0.0f;       // when not 0, a sample of each channel of the engine's output is this, and minus it
    float outputGain = 1.0f;       // the engine's output is its input at this gain
    juce::MidiBuffer posted;       // MIDI the engine sends out with its next block

    // What the bridge told it.
    int prepareCount = 0, releaseCount = 0;
    int preparedRate = 0, preparedMaximumBlock = 0;
    bool preparedMayWait = false;
    int hostSampleRate = 0;
    double rateRatio = 0.0;
    int hostBlockFrames = -1, hostInputChannels = -1, hostOutputChannels = -1;
    int buffered = -1, averageBuffered = -1;
    int blocks = 0, playerResets = 0, drops = 0, lockedBlocks = 0;
    int blocksAtPlayerReset = 0;   // blocks run before the last player reset
    int64_t mendedOutput = 0;
    int offGridStreams = 0;
    std::vector<Event> events;
    std::vector<int> channelCounts;
    std::array<float, 8> lastInputs {};   // the last frame of each input channel of the last block
    int lastProgram = -1;
    std::vector<std::pair<int, int>> lastControllers;
    int lastFirstInputFrame = 0;

    void CountMendedOutput (int samples) override { mendedOutput += samples; }
    void ReportStreamOffTheGrid() override { ++offGridStreams; }

    void PrepareEngine (int internalRate, int maximumInternalBlock, bool mayWait) override
    {
        ++prepareCount;
        preparedRate = internalRate;
        preparedMaximumBlock = maximumInternalBlock;
        preparedMayWait = mayWait;
    }

    void ReleaseEngine() override { ++releaseCount; }
    void SetHostSampleRate (int rate) override { hostSampleRate = rate; }
    int GetProcessingSampleRate() override { return fixedProcessingRate > 0 ? fixedProcessingRate : preparedRate; }
    void SetRateRatio (double ratio) override { rateRatio = ratio; }
    void WaitForCommands() override {}
    HostTransport GetHostTransport() override { return { transportStopped, transportPosition }; }

    void PublishHostBlock (int frames, int inputs, int outputs) override
    {
        hostBlockFrames = frames;
        hostInputChannels = inputs;
        hostOutputChannels = outputs;
    }

    void PublishBufferedSamples (int b, int average) override
    {
        buffered = b;
        averageBuffered = average;
    }

    bool TryLockAudio() override
    {
        if (audioBusy)
            return false;
        ++lockedBlocks;
        return true;
    }

    void UnlockAudio() override { --lockedBlocks; }

    bool TryResetPlayer() override
    {
        if (playerBusy)
            return false;
        ++playerResets;
        blocksAtPlayerReset = blocks;
        return true;
    }

    void DropMidiOutput() override
    {
        ++drops;
        midiOutput.clear();
    }

    bool ProcessInternalBlock (const InternalBlock& block) override
    {
        if (interfaceBusy)
            return false;

        for (int ch = 0; ch < 2; ++ch)
            std::transform (block.input[std::min (ch, block.numInputChannels - 1)],
                            block.input[std::min (ch, block.numInputChannels - 1)] + InternalBlock::numFrames,
                            block.output[ch], [this] (float s) { return s * outputGain; });

        if (nonFiniteOutput)
        {
            block.output[0][3] = std::numeric_limits<float>::quiet_NaN();
            block.output[1][90] = -std::numeric_limits<float>::infinity();
        }
        if (loudOutput != 0.0f)
        {
            block.output[0][10] = loudOutput;
            block.output[1][20] = -loudOutput;
        }

        int index = 0;
        for (const auto event : block.midi)
        {
            Event e;
            e.block = blocks;
            e.position = event.samplePosition;
            e.numBytes = event.numBytes;
            std::copy_n (event.data, std::min (event.numBytes, 3), e.bytes.begin());
            e.generated = std::find (block.generatedEvents.begin(), block.generatedEvents.end(), index++)
                          != block.generatedEvents.end();

            if (events.size() < events.capacity())
                events.push_back (e);

            if (echoMidi)
                midiOutput.addEvent (event.data, event.numBytes, event.samplePosition);
        }

        for (int ch = 0; ch < block.numInputChannels; ++ch)
            lastInputs[(size_t) ch] = block.input[ch][InternalBlock::numFrames - 1];

        if (channelCounts.size() < channelCounts.capacity())
            channelCounts.push_back (block.numInputChannels);

        lastProgram = block.program;
        lastFirstInputFrame = block.firstInputFrame;
        lastControllers.assign (block.controllers.begin(), block.controllers.end());
        ++blocks;
        return true;
    }

    void TakeMidiOutput (juce::MidiBuffer& midi) override
    {
        midiOutput.addEvents (posted, 0, -1, 0);
        posted.clear();
        midi.clear();
        midi.addEvents (midiOutput, 0, -1, 0);
        midiOutput.clear();
    }

    std::vector<Event> EventsOfType (int status) const
    {
        std::vector<Event> found;
        for (const auto& e : events)
            if (e.bytes[0] == status)
                found.push_back (e);
        return found;
    }

private:
    juce::MidiBuffer midiOutput;
};
