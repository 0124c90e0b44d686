/*
 * Opening, starting and stopping a separate input device all happen under deviceMutex, while its
 * callback reads the listener without a lock. Starting or stopping the device comes back through
 * DedicatedDeviceChanged, which publishes the name, channels and rate and tells the listener its
 * new rate. A change of listener clears the pointer first, waits out a callback in progress
 * through callbackEpoch and then stores the new one. CommitPreparedListener is the exception: it
 * swaps without waiting, for the audio thread's sake. Listeners hear rate 0 while no input runs or
 * the host renders offline.
 */
#include "shell/engine/SkelmorEngine.h"

#include "common/WaitForExecutionOnMainThread.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace
{
    // The listener record of the plug-in preparation being prepared on this thread, and the engine it is for.
    thread_local SkelmorEngine* preparingEngine = nullptr;
    // Being thread-local, the pair diverts only listeners attached by the preparing thread; other
    // threads still replace the engine's listener directly.
    thread_local PreparedListener* preparingRecord = nullptr;
}

// The pair found here is kept so that scopes can nest: leaving an inner one puts the outer record
// back instead of clearing it.
SkelmorEngine::ListenerPreparationScope::ListenerPreparationScope (SkelmorEngine& engine, PreparedListener& record)
    : previousEngine (preparingEngine), previousRecord (preparingRecord)
{
    preparingEngine = &engine;
    preparingRecord = &record;
}

SkelmorEngine::ListenerPreparationScope::~ListenerPreparationScope()
{
    preparingEngine = previousEngine;
    preparingRecord = previousRecord;
}

// Stopping comes first because it ends the callbacks and reports the stop, which resets the
// published rate, while the device still exists. The type that created the device goes last. The
// callers here hold deviceMutex.
void SkelmorEngine::ReleaseDedicatedDevice()
{
    if (device != nullptr)
    {
        device->stop();
        device.reset();
    }
    deviceType.reset();
}

// Returns true only once the device is playing. The type is moved out of the caller's pointer as
// soon as it lists the name, so after a later failure the caller holds null; when the name is not
// listed, the pointer keeps the type, even one created here.
bool SkelmorEngine::MountDedicatedInputDevice (const juce::String& name, const juce::BigInteger& inputChannels,
                                               std::unique_ptr<juce::AudioIODeviceType>& callerType)
{
    Notify ("Mounting dedicated input " + name);

    const std::scoped_lock lock (deviceMutex);

    try
    {
        // The previous device goes first, so a failed mount leaves none mounted, and remounting
        // the same device does not find it still held open.
        ReleaseDedicatedDevice();

        if (callerType == nullptr)
        {
            // ALSA, unless only JACK lists the name.
            callerType.reset (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
            if (callerType != nullptr)
                callerType->scanForDevices();
            if (callerType == nullptr || ! callerType->getDeviceNames (true).contains (name))
            {
                std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());
                if (jack != nullptr)
                {
                    jack->scanForDevices();
                    if (jack->getDeviceNames (true).contains (name))
                        callerType = std::move (jack);
                }
            }
        }
        if (callerType == nullptr)
            return false;

        // JUCE gives device names only after a scan, and a type supplied by the caller may not
        // have been scanned yet.
        callerType->scanForDevices();
        if (! callerType->getDeviceNames (true).contains (name))
            return false;

        deviceType = std::move (callerType);
        device.reset (deviceType->createDevice ({}, name));

        juce::String error;
        bool started = false;

        if (device == nullptr)
        {
            error = "Error creating dedicated input device";
        }
        else
        {
            // Kept because GetDedicatedInputChannels answers with the channels asked for, not
            // those the device activated.
            requestedInputs = inputChannels;

            if (device->isOpen())
            {
                error = "Already opened dedicated input device";
            }
            else
            {
                error = "No supported dedicated input sample rate";
                const auto available = device->getAvailableSampleRates();
                const int engineRate = processingSampleRate.load();

                // Tried in order and without repeats: an engine at 96000 gives 96000, 48000,
                // 44100; one at 44100 gives 44100, 48000; a rate that is not set leaves just 48000
                // and 44100.
                juce::Array<int> candidates;
                if (engineRate > 0)
                    candidates.add (engineRate);
                if (engineRate != 48000)
                    candidates.add (48000);
                if (engineRate != 44100)
                    candidates.add (44100);

                for (const int candidate : candidates)
                {
                    // Devices may report a rate slightly off its nominal value: 44099.7 counts as
                    // 44100, while 44056 is 44 away and does not.
                    const bool offered = std::any_of (available.begin(), available.end(), [candidate] (double rate)
                                                      { return std::abs (rate - candidate) < 5.0; });
                    if (! offered)
                        continue;

                    const auto openError = device->open (requestedInputs, {}, candidate, blockSize);
                    if (openError.isNotEmpty())
                    {
                        // Each failed attempt overwrites the error, so the message sent in the end
                        // names the latest one; rates that are not offered leave it alone.
                        error = openError;
                        continue;
                    }

                    // Starting calls audioDeviceAboutToStart, which locks deviceMutex again while
                    // it is held here, so that mutex has to be recursive.
                    device->start (this);
                    if (device->isPlaying())
                    {
                        started = true;
                        break;
                    }

                    error = "Dedicated input did not start";
                    // Closed so that the next candidate can open the same device.
                    device->close();
                }
            }
        }

        if (started)
        {
            Notify ("Dedicated input " + device->getName() + " "
                    + juce::String ((juce::int64) std::llround (device->getCurrentSampleRate())) + " Hz");
            return true;
        }

        Notify (error);
        ReleaseDedicatedDevice();
        return false;
    }
    catch (const std::exception& exception)
    {
        Notify ("Dedicated input exception: " + juce::String (exception.what()));
        ReleaseDedicatedDevice();
        return false;
    }
}

void SkelmorEngine::UnmountNow()
{
    const std::scoped_lock lock (deviceMutex);
    if (device == nullptr)
        return;

    ReleaseDedicatedDevice();
    Notify ("Dedicated input unmounted");
}

void SkelmorEngine::UnMountDedicatedInputDevice()
{
    // Unmounts in place where waiting for the message thread would deadlock or never end: there is
    // no message manager, this is its thread or one holding its lock, or its loop has been told to
    // stop.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread()
        || messageManager->currentThreadHasLockedMessageManager() || messageManager->hasStopMessageBeenSent())
    {
        UnmountNow();
        return;
    }

    waitForExecutionOnMainThread ([this] { UnmountNow(); });
}

juce::BigInteger SkelmorEngine::GetDedicatedInputChannels() const
{
    const std::scoped_lock lock (deviceMutex);
    return device != nullptr ? requestedInputs : juce::BigInteger();
}

juce::String SkelmorEngine::GetDedicatedInputDeviceName() const
{
    // A mutex of its own lets the name be read without waiting for a mount that holds deviceMutex
    // through a slow open.
    const std::scoped_lock lock (nameMutex);
    return deviceName;
}

// Waits just for a callback already running at the time of the call. An epoch of 7 spins until the
// counter moves on to 8; an epoch of 8 returns at once. Callers change the listener pointer
// beforehand, so a callback that starts later can no longer pick up the old one.
void SkelmorEngine::AwaitDeviceCallback() const
{
    const uint32_t seen = callbackEpoch.load();
    if (seen % 2 != 0)
        while (callbackEpoch.load() == seen)
            std::this_thread::yield();
}

void SkelmorEngine::DedicatedDeviceChanged (juce::AudioIODevice* changedDevice)
{
    const std::scoped_lock deviceLock (deviceMutex);

    // With the listener taken out and the running callback finished, no block can reach it while
    // channels and rate change; it is put back after hearing the new rate.
    auto* held = listener.exchange (nullptr);
    AwaitDeviceCallback();

    {
        const std::scoped_lock nameLock (nameMutex);
        deviceName = changedDevice != nullptr ? changedDevice->getName() : juce::String();
    }
    activeInputs = changedDevice != nullptr ? changedDevice->getActiveInputChannels() : juce::BigInteger();

    // Lists at most eight active channels, lowest first: bits 0, 2 and 5 give the list 0, 2, 5 and
    // a count of 3.
    int count = 0;
    for (int bit = activeInputs.findNextSetBit (0); bit >= 0 && count < (int) channelList.size();
         bit = activeInputs.findNextSetBit (bit + 1))
        channelList[(size_t) count++] = bit;
    channelCount.store (count);

    // A count above 0 implies a device, so the null pointer passed on a stop is not dereferenced
    // here.
    deviceRate.store (count > 0 ? (int32_t) std::lround (changedDevice->getCurrentSampleRate()) : 0);

    if (held != nullptr)
        held->DedicatedDeviceRateChanged (RateToTell());
    listener.store (held);
}

void SkelmorEngine::audioDeviceAboutToStart (juce::AudioIODevice* startingDevice)
{
    DedicatedDeviceChanged (startingDevice);
}

void SkelmorEngine::audioDeviceStopped()
{
    DedicatedDeviceChanged (nullptr);
}

void SkelmorEngine::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                      float* const* outputChannelData, int numOutputChannels,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // JUCE leaves output buffers as they are, and whatever they held would be played if they were
    // not silenced.
    if (outputChannelData != nullptr)
        for (int channel = 0; channel < numOutputChannels; ++channel)
            if (outputChannelData[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    // The epoch turns odd before the listener is read and even after its last use. A thread
    // replacing the listener thus either gets its new pointer seen here or sees the odd epoch and
    // waits.
    callbackEpoch.fetch_add (1);
    auto* current = listener.load();
    const int32_t rate = deviceRate.load();
    // The device hands over only its active inputs, lowest first, so the listed channels are its first entries.
    if (current != nullptr && rate != 0)
        current->DedicatedAudioBlock (rate, inputChannelData, std::min (numInputChannels, channelCount.load()),
                                      numSamples);
    callbackEpoch.fetch_add (1);
}

// Null detaches. Old and new listener are told their rates while neither is attached, so a
// listener knows its rate before its first block. Setting the current listener again merely tells
// it the rate anew.
void SkelmorEngine::SetDedicatedInputListener (DedicatedAudioInput* newListener)
{
    if (preparingEngine == this && preparingRecord != nullptr && newListener != nullptr)
    {
        // The live listener stays undisturbed; the rate is recorded with the new one so that the
        // commit can tell whether it has changed since.
        preparingRecord->listener = newListener;
        preparingRecord->rate = RateToTell();
        newListener->DedicatedDeviceRateChanged (preparingRecord->rate);
        return;
    }

    const std::scoped_lock deviceLock (deviceMutex);
    auto* old = listener.exchange (nullptr);
    AwaitDeviceCallback();

    if (old != nullptr && old != newListener)
        old->DedicatedDeviceRateChanged (0);
    if (newListener != nullptr)
        newListener->DedicatedDeviceRateChanged (RateToTell());

    listener.store (newListener);
}

void SkelmorEngine::RemoveDedicatedInputListener (DedicatedAudioInput* oldListener)
{
    const std::scoped_lock lock (deviceMutex);
    // A failed exchange overwrites its expected value, hence the copy. The exchange clears the
    // pointer only while it is still this listener, so a late removal cannot detach a successor.
    auto* expected = oldListener;
    listener.compare_exchange_strong (expected, nullptr);
    // Also when it was no longer the listener: a commit may have replaced it during a callback still running it.
    AwaitDeviceCallback();
}

bool SkelmorEngine::CommitPreparedListener (const PreparedListener& recorded, int32_t slot)
{
    // With nothing recorded, only the input slot has work to do: it clears the listener. Other
    // slots leave it alone.
    if (recorded.listener == nullptr && slot != inputSlot)
        return true;

    // A failed attempt means another thread is mounting, unmounting or changing the listener; the
    // audio thread gives up instead of waiting.
    std::unique_lock deviceLock (deviceMutex, std::try_to_lock);
    if (! deviceLock.owns_lock())
        return false;

    // A listener told 48000 during preparation is stale once the rate to tell is 44100, or 0
    // because rendering went offline.
    if (recorded.listener != nullptr && recorded.rate != RateToTell())
        return false;

    listener.store (recorded.listener);
    return true;
}

void SkelmorEngine::SetNonRealtime (bool offline)
{
    if (nonRealtime.exchange (offline) == offline)
        return;
    // Raised after the mode is stored, so whoever consumes the flag sees the new mode. Off the
    // message thread it stays raised until ApplyRenderMode is called.
    renderModeChanged.store (true);
    if (juce::MessageManager::existsAndIsCurrentThread())
        ApplyRenderMode();
}

void SkelmorEngine::ApplyRenderMode()
{
    // The flag is lowered before the mode is read, so a change arriving meanwhile raises it again
    // and is not lost.
    if (! renderModeChanged.exchange (false))
        return;
    const std::scoped_lock lock (deviceMutex);
    // Setting the same listener again announces the rate: 0 when a 48000 Hz device goes offline,
    // 48000 when it comes back. This locks deviceMutex a second time on the same thread.
    if (deviceRate.load() > 0)
        SetDedicatedInputListener (listener.load());
}
