/*
 * Runs a capture and playback pair behind JUCE's device interface and brings it back after a loss.
 * open() settles rate, block and channels, waits for the first block and only then starts the
 * watch thread; from there until close(), LookAtStreams() moves the device between playing, gone
 * and reopening, with at most one of streams and attempt set. stateLock guards those two pointers
 * and the error text, while the link's own lock guards the callback and the opening that may use
 * it. The two locks are not held together here, and the reporter is called with neither.
 */
#include "shell/AlsaAudioDevice.h"

#include <algorithm>
#include <utility>

namespace
{
    // Bounds the wait in open() and, as firstBlockLimit, the time a reopening may stand without a
    // block.
    constexpr int firstBlockMilliseconds = 5000;
    // How long a close waits for healthy streams to close, so that the card is free for the next open; streams that
    // take longer are left to their thread.
    constexpr int closeMilliseconds = 500;
    // Streams that moved no period for this long are gone: far past any block's time or a busy machine's delay.
    constexpr std::chrono::milliseconds stallLimit { 1000 };
    constexpr std::chrono::milliseconds firstBlockLimit { firstBlockMilliseconds };
    // Counted from the look that noticed the loss or the failed attempt, not from when that
    // attempt began.
    constexpr std::chrono::milliseconds retryInterval { 1000 };
    // One tick of the watch; close() allows ten of them for the thread to end.
    constexpr int watchMilliseconds = 100;

    juce::StringArray ChannelNames (int count)
    {
        // Numbers start at one: a count of 2 gives "channel 1" and "channel 2", a count of 0 an
        // empty list.
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add ("channel " + juce::String (i + 1));
        return names;
    }

    // The channels asked for, at least the device's least and within its most.
    juce::BigInteger Within (juce::BigInteger asked, int least, int most)
    {
        // Fills up from channel 0; a bit already set leaves the count as it is and the loop goes
        // on. With channel 2 asked and a least of 2, bit 0 is added and the result is channels 0
        // and 2.
        for (int i = 0; asked.countNumberOfSetBits() < least; ++i)
            asked.setBit (i);
        // Clears from most upwards: with 5 as the highest bit and a most of 2 that is four bits, 2
        // to 5. The max keeps the length from going negative when nothing lies that high.
        asked.setRange (most, std::max (0, asked.getHighestBit() + 1 - most), false);
        return asked;
    }
}

AlsaAudioDevice::AlsaAudioDevice (const juce::String& deviceName, const juce::String& typeName,
                                  const juce::String& inputDeviceId, const juce::String& outputDeviceId,
                                  Reporter deviceReporter)
    : juce::AudioIODevice (deviceName, typeName), inputId (inputDeviceId), outputId (outputDeviceId),
      reporter (std::move (deviceReporter))
{
    // Each probe opens its device briefly and closes it, so that names, limits and rates are known
    // before open().
    const auto capture = AlsaPcm::Probe (inputId, true);
    const auto playback = AlsaPcm::Probe (outputId, false);
    minInputChannels = capture.minChannels;
    maxInputChannels = capture.maxChannels;
    minOutputChannels = playback.minChannels;
    maxOutputChannels = playback.maxChannels;
    inputChannelNames = ChannelNames (maxInputChannels);
    outputChannelNames = ChannelNames (maxOutputChannels);
    // Both directions run at one rate: only the rates both take are offered.
    if (capture.rates.isEmpty() || playback.rates.isEmpty())
        rates = capture.rates.isEmpty() ? playback.rates : capture.rates;
    else
        for (const double rate : capture.rates)
            if (playback.rates.contains (rate))
                rates.add (rate);
}

AlsaAudioDevice::~AlsaAudioDevice()
{
    // The watch holds a reference to this device, so it is stopped before the members go.
    close();
}

juce::Array<int> AlsaAudioDevice::getAvailableBufferSizes()
{
    // Fifty sizes from 16 to 6144, the step growing with the size: 16 up to 64, then 32 up to 512,
    // 64 up to 1024, 128 up to 2048 and 256 beyond.
    juce::Array<int> sizes;
    for (int size = 16, i = 0; i < 50; ++i)
    {
        sizes.add (size);
        size += size < 64 ? 16 : size < 512 ? 32 : size < 1024 ? 64 : size < 2048 ? 128 : 256;
    }
    return sizes;
}

std::shared_ptr<AlsaStreams> AlsaAudioDevice::Playing() const
{
    // The caller gets its own share, so the opening outlives a reset by the watch while a getter
    // still reads it.
    const juce::ScopedLock lock (stateLock);
    return streams;
}

bool AlsaAudioDevice::isOpen()
{
    // opened stays true through a loss; it is the missing streams that make this false.
    return opened && Playing() != nullptr;
}

int AlsaAudioDevice::getCurrentBitDepth()
{
    const auto playing = Playing();
    return playing != nullptr ? playing->GetBitDepth() : 16;
}

int AlsaAudioDevice::getOutputLatencyInSamples()
{
    const auto playing = Playing();
    return playing != nullptr ? playing->GetOutputLatency() : 0;
}

int AlsaAudioDevice::getInputLatencyInSamples()
{
    const auto playing = Playing();
    return playing != nullptr ? playing->GetInputLatency() : 0;
}

int AlsaAudioDevice::getXRunCount() const noexcept
{
    const auto playing = Playing();
    return playing != nullptr ? playing->GetXRunCount() : 0;
}

void AlsaAudioDevice::Detach (AlsaStreams& leaving)
{
    leaving.Leave();
    const juce::ScopedLock lock (link->lock);
    // Cleared only while it names this opening, since another one sharing the link may have taken
    // its place.
    if (link->current == &leaving)
        link->current = nullptr;
}

juce::String AlsaAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                    double sampleRate, int bufferSizeSamples)
{
    // Starts from the closed state. This also drops the callback, so start() has to follow every
    // open().
    close();
    bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
    // Without a rate asked for, the first listed one of at least 44100 is taken: of 22050, 44100
    // and 48000 that is 44100.
    currentRate = sampleRate;
    if (currentRate <= 0.0)
        for (const double rate : rates)
            if (rate >= 44100.0)
            {
                currentRate = rate;
                break;
            }

    activeInputs = inputChannels.getHighestBit() >= 0 && inputId.isNotEmpty() && maxInputChannels > 0
                       ? Within (inputChannels, minInputChannels, maxInputChannels)
                       : juce::BigInteger();
    // Unlike the inputs, outputs are opened even when none were asked for if the device has a
    // least count.
    activeOutputs = outputChannels.getHighestBit() >= 0 || minOutputChannels > 0
                        ? Within (outputChannels, minOutputChannels, maxOutputChannels)
                        : juce::BigInteger();
    // An output named and asked for that did not answer its probe is opened as asked, so that it says why it cannot
    // play, rather than the device running without it.
    if (outputId.isNotEmpty() && maxOutputChannels == 0)
        activeOutputs = outputChannels;
    if (outputId.isEmpty())
        activeOutputs.clear();

    juce::String why;
    if (activeInputs.isZero() && activeOutputs.isZero())
        why = "no channels";
    else
    {
        // The last value is exactRate: this first opening may settle on another rate, which is
        // read back once it plays.
        settings = { inputId, outputId, activeInputs, activeOutputs, currentRate, bufferSize, false };
        const auto opening = AlsaStreams::Open (settings, link);
        if (opening->WaitUntilPlaying (firstBlockMilliseconds))
        {
            currentRate = opening->GetSampleRate();
            realtime = opening->IsRealtime();
            // Opened again, the streams run as they run now or not at all.
            settings.sampleRate = currentRate;
            settings.exactRate = true;
            const juce::ScopedLock lock (stateLock);
            streams = opening;
        }
        else
        {
            why = opening->GetPhase() == AlsaStreams::Phase::failed ? opening->GetError() : "device didn't start";
            Detach (*opening);
            opening->WaitUntilEnded (closeMilliseconds);
        }
    }
    {
        const juce::ScopedLock lock (stateLock);
        error = why;
    }
    // The watch starts only after a successful open, so a device that never played is not opened
    // again by itself.
    opened = why.isEmpty();
    if (opened)
        watch.startThread();
    return why;
}

void AlsaAudioDevice::close()
{
    stop();
    // Ended before the pointers are taken out, or a look under way could store a new opening after
    // the swap.
    watch.stopThread (10 * watchMilliseconds);
    std::shared_ptr<AlsaStreams> playing, reopening;
    {
        const juce::ScopedLock lock (stateLock);
        std::swap (playing, streams);
        std::swap (reopening, attempt);
    }
    for (auto* leaving : { playing.get(), reopening.get() })
        if (leaving != nullptr)
            Detach (*leaving);
    // Only the playing streams are waited for; a reopening may be held by its server for any
    // length of time.
    if (playing != nullptr)
        playing->WaitUntilEnded (closeMilliseconds);
    opened = false;
}

void AlsaAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    // A device that is not open neither tells the callback nor keeps it.
    if (! opened)
        newCallback = nullptr;
    if (newCallback != nullptr)
        newCallback->audioDeviceAboutToStart (this);
    // Published only after audioDeviceAboutToStart has returned, so no block reaches a callback
    // that is not prepared.
    const juce::ScopedLock lock (link->lock);
    link->callback = newCallback;
}

void AlsaAudioDevice::stop()
{
    // Taken out under the lock and told outside it. A second stop finds null and tells no one, so
    // close() can call this at any time.
    juce::AudioIODeviceCallback* old = nullptr;
    {
        const juce::ScopedLock lock (link->lock);
        std::swap (old, link->callback);
    }
    if (old != nullptr)
        old->audioDeviceStopped();
}

// The callback stays linked while the streams are gone, so a reopening plays to it without a new
// start().
bool AlsaAudioDevice::isPlaying()
{
    {
        const juce::ScopedLock lock (link->lock);
        if (link->callback == nullptr)
            return false;
    }
    return Playing() != nullptr;
}

juce::String AlsaAudioDevice::getLastError()
{
    const juce::ScopedLock lock (stateLock);
    return error;
}

void AlsaAudioDevice::Watch::run()
{
    while (! threadShouldExit())
    {
        // stopThread() cuts this wait short, and the flag is read again so that no look follows.
        wait (watchMilliseconds);
        if (! threadShouldExit())
            device.LookAtStreams();
    }
}

// Takes one step a tick: playing streams are checked for movement, an attempt is followed by its
// phase, and with neither a new attempt opens once its time has come. Working on copies outside
// the lock holds because open() sets streams before this thread runs and close() takes them after
// it has ended.
void AlsaAudioDevice::LookAtStreams()
{
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<AlsaStreams> playing, reopening;
    {
        const juce::ScopedLock lock (stateLock);
        playing = streams;
        reopening = attempt;
    }
    const auto tell = [this] (bool playingAgain, const juce::String& text)
    {
        if (reporter)
            reporter (playingAgain, text);
    };

    if (playing != nullptr)
    {
        if (playing->GetPhase() != AlsaStreams::Phase::failed && playing->StillFor() < stallLimit)
            return;
        // A stream's calls may never return from here on: its thread is left to them.
        Detach (*playing);
        const auto gone = playing->ThroughSoundServer() ? juce::String ("The sound server went away")
                                                        : "The audio device \"" + getName() + "\" went away";
        {
            const juce::ScopedLock lock (stateLock);
            streams.reset();
            error = gone;
            nextAttempt = now + retryInterval;
        }
        tell (false, gone);
        return;
    }

    if (reopening == nullptr)
    {
        if (now < nextAttempt)
            return;
        // Called without stateLock, so getters are not held up; later ticks read the outcome from
        // the phase.
        auto opening = AlsaStreams::Open (settings, link);
        const juce::ScopedLock lock (stateLock);
        attempt = std::move (opening);
        return;
    }
    switch (reopening->GetPhase())
    {
        case AlsaStreams::Phase::playing:
        {
            {
                // Moved over in one locked step, so that Playing() and the error text change
                // together.
                const juce::ScopedLock lock (stateLock);
                streams = reopening;
                attempt.reset();
                error.clear();
            }
            tell (true, reopening->ThroughSoundServer() ? juce::String ("The sound server is back")
                                                        : "The audio device \"" + getName() + "\" plays again");
            return;
        }
        case AlsaStreams::Phase::starting:
            // Open, and no block yet: a server that took the streams and sends nothing is tried afresh.
            if (reopening->StillFor() < firstBlockLimit)
                return;
            Detach (*reopening);
            break;
        case AlsaStreams::Phase::failed:
        case AlsaStreams::Phase::ended:
            break;
        case AlsaStreams::Phase::opening:
            // A server that holds the opening answers it when it goes on, or fails it when it ends.
            return;
    }
    // Reached by attempts that failed, ended or gave no block in time; the other phases have
    // returned above.
    const juce::ScopedLock lock (stateLock);
    attempt.reset();
    nextAttempt = now + retryInterval;
}
