#pragma once

#include "shell/AlsaPcm.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <memory>

// One opening of the standalone's ALSA device: its capture and playback streams and the thread that opens them,
// moves a block at a time between them and the device's callback, and closes them. The thread runs at real-time
// priority where the system allows it (above the rack's workers, which the block wakes, so that waking one never
// takes the block's processor) and waits for either stream only a few milliseconds at a look. A block the streams take
// late costs that block: the streams run on, and the playback's queue is brought back to its margin. Blocks that come
// bunched are spread to half a block's time each, so a worker with one block's time for each keeps up.
// The calls into a stream of a sound server that went away may never return (PulseAudio's plug-in can lock up for
// good inside one): only this thread ever makes them, and nothing waits for it beyond a limit of its own, so that such
// a thread stays blocked, holding nothing anyone else needs.
class AlsaStreams final
{
public:
    struct Settings
    {
        juce::String inputId, outputId;
        juce::BigInteger inputChannels, outputChannels;
        double sampleRate = 0.0;
        int bufferSize = 0;
        // Whether a device that takes another rate than the one asked fails to open, rather than running at one that
        // both its directions take.
        bool exactRate = false;
    };

    // Where the openings of one device meet its callback: only the current one calls it, under the lock that start
    // and stop take, so that one left behind never calls it again.
    struct Link
    {
        juce::CriticalSection lock;
        juce::AudioIODeviceCallback* callback = nullptr;
        const AlsaStreams* current = nullptr;
    };

    enum class Phase
    {
        opening,
        // Open, the first block not played yet.
        starting,
        playing,
        failed,
        ended
    };

    // Makes the opening current on the link and starts its thread, which opens the streams.
    static std::shared_ptr<AlsaStreams> Open (const Settings& settings, std::shared_ptr<Link> link);

    AlsaStreams (const AlsaStreams&) = delete;
    AlsaStreams& operator= (const AlsaStreams&) = delete;

    // Tells the thread to close the streams and end when it can; never waits.
    void Leave() { leaving.store (true); }
    // Wait at most the given time: until the first block has been played or the opening failed, whether it played;
    // until the thread has closed the streams and ended, whether it has.
    bool WaitUntilPlaying (int milliseconds);
    bool WaitUntilEnded (int milliseconds);

    Phase GetPhase() const { return phase.load(); }
    // Why it failed; empty while it has not.
    juce::String GetError() const;
    // The longest any of its streams has gone without moving a period: since the opening began, until one moved.
    std::chrono::steady_clock::duration StillFor() const;
    bool ThroughSoundServer() const { return soundServer.load(); }

    // Fixed once it plays.
    double GetSampleRate() const { return sampleRate.load(); }
    int GetInputLatency() const { return inputLatency.load(); }
    int GetOutputLatency() const { return outputLatency.load(); }
    int GetBitDepth() const { return bitDepth.load(); }
    bool IsRealtime() const { return realtime.load(); }
    int GetXRunCount() const { return xruns.load(); }

private:
    AlsaStreams (const Settings& settings, std::shared_ptr<Link> link);

    void Run();
    bool OpenStreams();
    // Opens and configures a stream at the rate, or says why it could not; the stream's rate is the one it took.
    bool OpenStream (std::unique_ptr<AlsaPcm>& stream, const juce::String& id, bool forInput,
                     const juce::BigInteger& active, unsigned int rate);
    void MoveBlocks();
    void Fail (const juce::String& why);
    static void Moved (std::atomic<std::chrono::steady_clock::rep>& when)
    {
        when.store (std::chrono::steady_clock::now().time_since_epoch().count());
    }

    const Settings settings;
    const std::shared_ptr<Link> link;

    std::unique_ptr<AlsaPcm> input, output;
    juce::AudioBuffer<float> inputBuffer, outputBuffer;
    juce::Array<const float*> inputPointers;
    juce::Array<float*> outputPointers;

    std::atomic<bool> leaving { false };
    std::atomic<Phase> phase { Phase::opening };
    std::atomic<std::chrono::steady_clock::rep> inputMoved, outputMoved;
    juce::WaitableEvent playingOrFailed, ended;
    mutable juce::CriticalSection errorLock;
    juce::String error;

    std::atomic<bool> soundServer { false };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<int> inputLatency { 0 }, outputLatency { 0 }, bitDepth { 16 }, xruns { 0 };
    std::atomic<bool> realtime { false };
};
