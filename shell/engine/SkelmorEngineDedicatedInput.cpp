#include "shell/engine/SkelmorEngine.h"

#include "common/WaitForExecutionOnMainThread.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace
{
    // The listener record of the plug-in preparation being prepared on this thread, and the engine it is for.
    thread_local SkelmorEngine* preparingEngine = nullptr;
    thread_local PreparedListener* preparingRecord = nullptr;
}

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

void SkelmorEngine::ReleaseDedicatedDevice()
{
    if (device != nullptr)
    {
        device->stop();
        device.reset();
    }
    deviceType.reset();
}

bool SkelmorEngine::MountDedicatedInputDevice (const juce::String& name, const juce::BigInteger& inputChannels,
                                               std::unique_ptr<juce::AudioIODeviceType>& callerType)
{
    Notify ("Mounting dedicated input " + name);

    const std::scoped_lock lock (deviceMutex);

    try
    {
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

                juce::Array<int> candidates;
                if (engineRate > 0)
                    candidates.add (engineRate);
                if (engineRate != 48000)
                    candidates.add (48000);
                if (engineRate != 44100)
                    candidates.add (44100);

                for (const int candidate : candidates)
                {
                    const bool offered = std::any_of (available.begin(), available.end(), [candidate] (double rate)
                                                      { return std::abs (rate - candidate) < 5.0; });
                    if (! offered)
                        continue;

                    const auto openError = device->open (requestedInputs, {}, candidate, blockSize);
                    if (openError.isNotEmpty())
                    {
                        error = openError;
                        continue;
                    }

                    device->start (this);
                    if (device->isPlaying())
                    {
                        started = true;
                        break;
                    }

                    error = "Dedicated input did not start";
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
    const std::scoped_lock lock (listenerMutex);
    return deviceName;
}

void SkelmorEngine::DedicatedDeviceChanged (juce::AudioIODevice* changedDevice)
{
    const std::scoped_lock deviceLock (deviceMutex);
    std::unique_lock listenerLock (listenerMutex);

    auto* held = std::exchange (listener, nullptr);

    deviceName = changedDevice != nullptr ? changedDevice->getName() : juce::String();
    activeInputs = changedDevice != nullptr ? changedDevice->getActiveInputChannels() : juce::BigInteger();

    channelCount = 0;
    for (int bit = activeInputs.findNextSetBit (0); bit >= 0 && channelCount < (int) channelList.size();
         bit = activeInputs.findNextSetBit (bit + 1))
        channelList[(size_t) channelCount++] = bit;

    deviceRate.store (channelCount > 0 ? (int32_t) std::lround (changedDevice->getCurrentSampleRate()) : 0);

    listenerLock.unlock();
    if (held != nullptr)
        held->DedicatedDeviceRateChanged (RateToTell());
    listenerLock.lock();
    listener = held;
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
    if (outputChannelData != nullptr)
        for (int channel = 0; channel < numOutputChannels; ++channel)
            if (outputChannelData[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[channel], numSamples);

    const std::scoped_lock lock (listenerMutex);

    const int32_t rate = deviceRate.load();
    if (listener == nullptr || rate == 0)
        return;

    // The device hands over only its active inputs, lowest first, so the listed channels are its first entries.
    listener->DedicatedAudioBlock (rate, inputChannelData, std::min (numInputChannels, channelCount), numSamples);
}

void SkelmorEngine::SetDedicatedInputListener (DedicatedAudioInput* newListener)
{
    if (preparingEngine == this && preparingRecord != nullptr && newListener != nullptr)
    {
        preparingRecord->listener = newListener;
        preparingRecord->rate = RateToTell();
        newListener->DedicatedDeviceRateChanged (preparingRecord->rate);
        return;
    }

    const std::scoped_lock deviceLock (deviceMutex);
    std::unique_lock listenerLock (listenerMutex);
    auto* old = std::exchange (listener, nullptr);
    listenerLock.unlock();

    if (old != nullptr && old != newListener)
        old->DedicatedDeviceRateChanged (0);
    if (newListener != nullptr)
        newListener->DedicatedDeviceRateChanged (RateToTell());

    listenerLock.lock();
    listener = newListener;
}

void SkelmorEngine::RemoveDedicatedInputListener (DedicatedAudioInput* oldListener)
{
    const std::scoped_lock lock (deviceMutex, listenerMutex);
    if (listener == oldListener)
        listener = nullptr;
}

bool SkelmorEngine::CommitPreparedListener (const PreparedListener& recorded, int32_t slot)
{
    if (recorded.listener == nullptr && slot != inputSlot)
        return true;

    std::unique_lock deviceLock (deviceMutex, std::try_to_lock);
    if (! deviceLock.owns_lock())
        return false;
    std::unique_lock listenerLock (listenerMutex, std::try_to_lock);
    if (! listenerLock.owns_lock())
        return false;

    if (recorded.listener != nullptr && recorded.rate != RateToTell())
        return false;

    listener = recorded.listener;
    return true;
}

void SkelmorEngine::SetNonRealtime (bool offline)
{
    const std::scoped_lock lock (deviceMutex);
    if (nonRealtime.exchange (offline) == offline)
        return;

    if (deviceRate.load() > 0)
    {
        DedicatedAudioInput* current = nullptr;
        {
            const std::scoped_lock listenerLock (listenerMutex);
            current = listener;
        }
        SetDedicatedInputListener (current);
    }
}
