#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

// One block as the engine takes it: exactly 128 frames at the engine's rate, with the host's MIDI placed inside it.
struct InternalBlock
{
    static constexpr int numFrames = 128;
    // The control changes one block passes on; the bridge gathers and the sink copies at most this many.
    static constexpr int maxControlChanges = 4096;

    const float* const* input;                          // numInputChannels channels of numFrames samples
    int numInputChannels;                               // 1 to 8
    float* const* output;                               // two zeroed channels of numFrames samples
    juce::MidiBuffer& midi;                             // host MIDI of the block, positions 0 to 127
    std::span<const int> generatedEvents;               // indices into midi of the changes made from host parameters
    int program;                                        // the last program change in midi, -1 without one
    std::span<const std::pair<int, int>> controllers;   // (controller, value) of each control change in midi
    int firstInputFrame;                                // in the host block; negative when in an earlier one
};

// The engine as the host block bridge drives it. Methods marked for the audio thread never block or allocate.
class InternalBlockSink
{
public:
    virtual ~InternalBlockSink() = default;

    // Host's calling thread: the engine side of a successful prepare at the internal rate (log, interface rate,
    // external audio system, player prepared flag); waits for the interface's commands only when permitted.
    virtual void PrepareEngine (int internalRate, int maximumInternalBlock, bool mayWaitForCommands) = 0;

    // Host's calling thread: the interface releases its resources.
    virtual void ReleaseEngine() = 0;

    // Host's calling thread: publishes the host sample rate (0 when released).
    virtual void SetHostSampleRate (int sampleRate) = 0;

    // Any thread: the rate the engine processes at; 0 when it has none.
    virtual int GetProcessingSampleRate() = 0;

    // Any thread: host rate over engine rate, for the play head's sample positions.
    virtual void SetRateRatio (double ratio) = 0;

    // Audio thread, non-realtime mode only: waits while the interface is busy with a command.
    virtual void WaitForCommands() = 0;

    // What the host's play head says of the host block about to run.
    struct HostTransport
    {
        bool stopped = false;                   // false without a play head or a position from it
        std::optional<int64_t> position;        // the host block's first frame on the timeline, in host frames
    };

    // Audio thread: the host's transport as its play head tells it.
    virtual HostTransport GetHostTransport() = 0;

    // Audio thread: publishes the host block's frame count and channel counts.
    virtual void PublishHostBlock (int numFrames, int numInputChannels, int numOutputChannels) = 0;

    // Audio thread: publishes the frames buffered in the bridge and their recent average.
    virtual void PublishBufferedSamples (int buffered, int averageBuffered) = 0;

    // Audio thread: the output guard mended this many more samples (beyond +24 dBFS or not finite).
    virtual void CountMendedOutput (int samples) = 0;

    // Audio thread, offline: a stream whose pre-roll was too long to be heard again plays on off the timeline's grid.
    virtual void ReportStreamOffTheGrid() = 0;

    // Audio thread: try-locks the player's audio mutex for the host block (offline, waits for it); unlocked after
    // a successful try.
    virtual bool TryLockAudio() = 0;
    virtual void UnlockAudio() = 0;

    // Audio thread: clears the player's host stream when both player mutexes are free (offline, waits for them).
    // False leaves it pending.
    virtual bool TryResetPlayer() = 0;

    // Audio thread: drops the engine's posted MIDI and empties its MIDI output.
    virtual void DropMidiOutput() = 0;

    // Audio thread: runs the engine on one block. False when the engine could not run (interface busy, audio system
    // not prepared): the output stays silent and the block's MIDI goes nowhere.
    virtual bool ProcessInternalBlock (const InternalBlock& block) = 0;

    // Audio thread: drains the engine's posted MIDI into its MIDI output, copies that output into midi (replacing what
    // it held) and empties it. Each buffer keeps its own storage.
    virtual void TakeMidiOutput (juce::MidiBuffer& midi) = 0;
};
