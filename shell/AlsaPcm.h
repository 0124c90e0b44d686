#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <memory>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

// One ALSA stream of the standalone's audio device, capture or playback, opened by its ALSA name without blocking
// and moved a period at a time in whichever sample format the device takes. A stream through the sound server's
// plug-in is opened without its under-run reports: on one the plug-in builds its server stream anew, which then takes
// no audio for two seconds, where without it a late period costs only that period.
class AlsaPcm final
{
public:
    AlsaPcm (const juce::String& deviceId, bool forInput);
    ~AlsaPcm();
    AlsaPcm (const AlsaPcm&) = delete;
    AlsaPcm& operator= (const AlsaPcm&) = delete;

    // Why the stream is not usable; empty while it is.
    const juce::String& GetError() const { return error; }

    // Sets the channel count, four periods of the given frames and the rate nearest the one given that the device
    // takes (GetSampleRate says which), and prepares the stream.
    bool Configure (unsigned int sampleRate, int channels, int periodFrames);
    // Lets a playback stream start and stop with this capture stream where the device can.
    void LinkTo (AlsaPcm& capture);
    // Capture only: begins taking audio.
    bool Start();

    // Waits until a period can be moved, at most the given time, looking at the stream afresh every few
    // milliseconds: the sound server's plug-in can miss the wake-up of a longer wait, which then runs out in full.
    // An under-run or over-run is mended on the way. False when the time ran out or the stream failed.
    bool WaitForPeriod (std::chrono::milliseconds limit);
    // Moves one period between the buffer's first channels and the stream; missing channels are silence.
    bool Read (juce::AudioBuffer<float>& buffer);
    bool Write (const juce::AudioBuffer<float>& buffer);
    // The frames the stream holds: for playback those written and not yet played, for capture those taken and not
    // yet read; 0 when it cannot tell.
    int GetQueuedFrames() const;
    // Playback, before the period given is written: where the stream's queue stays a period or more short of its
    // latency (its clock runs faster than the input's, or it played a period it had not been given), writes that
    // period once more for each one it lacks, and where the queue ran dry (or was just prepared), periods of
    // silence; so that a period lost costs one period repeated, a click, and never the margin after it. How many
    // periods it wrote.
    int KeepMargin (const juce::AudioBuffer<float>& next);

    unsigned int GetSampleRate() const { return rate; }
    int GetChannels() const { return channels; }
    int GetBitDepth() const { return bitDepth; }
    // The frames the stream's buffer holds beyond the period being moved.
    int GetLatency() const { return latency; }
    int GetXRunCount() const { return xruns; }
    // Whether the stream goes through a plug-in of its own to a sound server (PulseAudio's, PipeWire's, JACK's),
    // rather than to a card.
    bool ThroughSoundServer() const;

    // What the device offers, read without keeping it open: channel counts and the common rates it takes.
    struct Capabilities
    {
        int minChannels = 0;
        int maxChannels = 0;
        juce::Array<double> rates;
    };
    static Capabilities Probe (const juce::String& deviceId, bool forInput);

private:
    bool Failed (int code, const char* what);
    bool Recover (long code);
    // Puts one period of the buffer's first channels into the transfer in the device's format.
    void Convert (const juce::AudioBuffer<float>& buffer);
    // Writes one period already in the device's format; false on a failure that mending did not cure.
    bool WriteTransfer (char* data, void** channelData);

    snd_pcm_t* handle = nullptr;
    const bool isInput;
    juce::String error;
    unsigned int rate = 0;
    int channels = 0;
    int bitDepth = 0;
    int periodFrames = 0;
    int bufferFrames = 0;
    int latency = 0;
    int xruns = 0;
    // The most a playback's queue held over the looks since its margin was last made good.
    static constexpr int marginLooks = 4;
    int highestQueued = 0;
    int looks = 0;
    // How long one look at the stream waits at most, two periods, and at least, a quarter of one.
    int lookMilliseconds = 10;
    std::chrono::steady_clock::duration quarterPeriod {};
    std::unique_ptr<juce::AudioData::Converter> converter;
    // One period in the device's format: interleaved frames, or each channel's samples after the one before's.
    juce::HeapBlock<char> transfer;
    int bytesPerSample = 0;
    // Where each channel's samples lie in the period, for a device that takes channels apart; empty otherwise.
    std::vector<void*> channelPeriods;
    std::vector<float> silence;
    // A period of silence in the device's format (every format it takes is silent at all bits clear), and where its
    // channels lie.
    juce::HeapBlock<char> silentTransfer;
    std::vector<void*> silentChannelPeriods;
};
