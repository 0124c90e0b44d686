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

    // Sets the rate, the channel count and four periods of the given frames, and prepares the stream.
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

    int GetChannels() const { return channels; }
    int GetBitDepth() const { return bitDepth; }
    // The frames the stream's buffer holds beyond the period being moved.
    int GetLatency() const { return latency; }
    int GetXRunCount() const { return xruns; }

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

    snd_pcm_t* handle = nullptr;
    const bool isInput;
    juce::String error;
    int channels = 0;
    int bitDepth = 0;
    int periodFrames = 0;
    int latency = 0;
    int xruns = 0;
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
};
