#include "shell/AlsaAudioDevice.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace
{
    // Above the rack's workers (5): the block wakes them and goes on.
    constexpr int blockPriority = 6;
    // How long a block waits for a stream before it goes on without it: far past any block's time, well short of a
    // silence anyone would wait out.
    constexpr std::chrono::milliseconds streamLimit { 250 };
    constexpr int firstBlockMilliseconds = 5000;

    juce::StringArray ChannelNames (int count)
    {
        juce::StringArray names;
        for (int i = 0; i < count; ++i)
            names.add ("channel " + juce::String (i + 1));
        return names;
    }

    // The channels asked for, at least the device's least and within its most.
    juce::BigInteger Within (juce::BigInteger asked, int least, int most)
    {
        for (int i = 0; asked.countNumberOfSetBits() < least; ++i)
            asked.setBit (i);
        asked.setRange (most, std::max (0, asked.getHighestBit() + 1 - most), false);
        return asked;
    }
}

AlsaAudioDevice::AlsaAudioDevice (const juce::String& deviceName, const juce::String& typeName,
                                  const juce::String& inputDeviceId, const juce::String& outputDeviceId)
    : juce::AudioIODevice (deviceName, typeName), inputId (inputDeviceId), outputId (outputDeviceId)
{
    const auto capture = AlsaPcm::Probe (inputId, true);
    const auto playback = AlsaPcm::Probe (outputId, false);
    minInputChannels = capture.minChannels;
    maxInputChannels = capture.maxChannels;
    minOutputChannels = playback.minChannels;
    maxOutputChannels = playback.maxChannels;
    inputChannelNames = ChannelNames (maxInputChannels);
    outputChannelNames = ChannelNames (maxOutputChannels);
    rates = capture.rates;
    for (const double rate : playback.rates)
        rates.addIfNotAlreadyThere (rate);
    std::sort (rates.begin(), rates.end());
}

AlsaAudioDevice::~AlsaAudioDevice()
{
    close();
}

juce::Array<int> AlsaAudioDevice::getAvailableBufferSizes()
{
    juce::Array<int> sizes;
    for (int size = 16, i = 0; i < 50; ++i)
    {
        sizes.add (size);
        size += size < 64 ? 16 : size < 512 ? 32 : size < 1024 ? 64 : size < 2048 ? 128 : 256;
    }
    return sizes;
}

int AlsaAudioDevice::getCurrentBitDepth()
{
    return output != nullptr ? output->GetBitDepth() : input != nullptr ? input->GetBitDepth() : 16;
}

int AlsaAudioDevice::getXRunCount() const noexcept
{
    return (output != nullptr ? output->GetXRunCount() : 0) + (input != nullptr ? input->GetXRunCount() : 0);
}

juce::String AlsaAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                    double sampleRate, int bufferSizeSamples)
{
    close();
    error.clear();
    bufferSize = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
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
    activeOutputs = outputChannels.getHighestBit() >= 0 || minOutputChannels > 0
                        ? Within (outputChannels, minOutputChannels, maxOutputChannels)
                        : juce::BigInteger();
    if (outputId.isEmpty() || maxOutputChannels == 0)
        activeOutputs.clear();

    const auto openStream = [this] (std::unique_ptr<AlsaPcm>& stream, const juce::String& id, bool forInput,
                                    const juce::BigInteger& active) {
        stream = std::make_unique<AlsaPcm> (id, forInput);
        if (stream->GetError().isEmpty() && stream->Configure ((unsigned int) currentRate, active.getHighestBit() + 1, bufferSize))
            return true;
        error = stream->GetError();
        stream.reset();
        return false;
    };
    if ((! activeInputs.isZero() && ! openStream (input, inputId, true, activeInputs))
        || (! activeOutputs.isZero() && ! openStream (output, outputId, false, activeOutputs)))
    {
        close();
        return error;
    }
    if (input == nullptr && output == nullptr)
    {
        error = "no channels";
        return error;
    }

    inputBuffer.setSize (std::max (1, activeInputs.getHighestBit() + 1), bufferSize);
    outputBuffer.setSize (std::max (1, activeOutputs.getHighestBit() + 1), bufferSize);
    inputBuffer.clear();
    outputBuffer.clear();
    inputPointers.clear();
    outputPointers.clear();
    for (int i = 0; i <= activeInputs.getHighestBit(); ++i)
        if (activeInputs[i])
            inputPointers.add (inputBuffer.getReadPointer (i));
    for (int i = 0; i <= activeOutputs.getHighestBit(); ++i)
        if (activeOutputs[i])
            outputPointers.add (outputBuffer.getWritePointer (i));

    if (input != nullptr && output != nullptr)
        output->LinkTo (*input);
    if (input != nullptr && ! input->Start())
    {
        error = input->GetError();
        close();
        return error;
    }

    firstBlock.reset();
    realtime = thread.startRealtimeThread (juce::Thread::RealtimeOptions { blockPriority, 0 });
    if (! realtime && ! thread.startThread (juce::Thread::Priority::highest))
        error = "the audio thread did not start";
    else if (! firstBlock.wait (firstBlockMilliseconds))
        error = "device didn't start";
    if (error.isEmpty())
        error = ThreadError();
    opened = error.isEmpty();
    if (! opened)
        close();
    return error;
}

void AlsaAudioDevice::close()
{
    stop();
    thread.stopThread (4 * (int) streamLimit.count());
    input.reset();
    output.reset();
    opened = false;
}

void AlsaAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (! opened)
        newCallback = nullptr;
    if (newCallback != nullptr)
        newCallback->audioDeviceAboutToStart (this);
    const juce::ScopedLock lock (callbackLock);
    callback = newCallback;
}

void AlsaAudioDevice::stop()
{
    juce::AudioIODeviceCallback* old = nullptr;
    {
        const juce::ScopedLock lock (callbackLock);
        std::swap (old, callback);
    }
    if (old != nullptr)
        old->audioDeviceStopped();
}

bool AlsaAudioDevice::isPlaying()
{
    const juce::ScopedLock lock (callbackLock);
    return callback != nullptr && threadError.isEmpty();
}

juce::String AlsaAudioDevice::getLastError()
{
    return error.isNotEmpty() ? error : ThreadError();
}

juce::String AlsaAudioDevice::ThreadError() const
{
    const juce::ScopedLock lock (callbackLock);
    return threadError;
}

void AlsaAudioDevice::RunBlocks (BlockThread& blocks)
{
    {
        const juce::ScopedLock lock (callbackLock);
        threadError.clear();
    }
    const auto fail = [this] (const AlsaPcm& stream) {
        {
            const juce::ScopedLock lock (callbackLock);
            threadError = stream.GetError();
        }
        firstBlock.signal();
    };
    bool started = false;
    // Blocks that come bunched, after the sound server or the machine held the streams up, are spread to half a
    // block's time each at least: the rack's workers (the Neural Amp's) have one block's time for each block, and the
    // second of two back to back found its worker not done and played silence. The streams catch up at twice their
    // pace.
    const auto spacing = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
        std::chrono::duration<double> (0.5 * bufferSize / currentRate));
    auto lastBlock = std::chrono::steady_clock::now() - spacing;
    while (! blocks.threadShouldExit())
    {
        // A stream late past the limit is gone without: silence in, the block not played.
        if (input != nullptr)
        {
            if (input->WaitForPeriod (streamLimit))
            {
                if (! input->Read (inputBuffer))
                    return fail (*input);
            }
            else if (input->GetError().isNotEmpty())
                return fail (*input);
            else
                inputBuffer.clear();
        }
        if (blocks.threadShouldExit())
            break;
        std::this_thread::sleep_until (lastBlock + spacing);
        lastBlock = std::chrono::steady_clock::now();
        {
            const juce::ScopedLock lock (callbackLock);
            if (callback != nullptr)
                callback->audioDeviceIOCallbackWithContext (inputPointers.getRawDataPointer(), inputPointers.size(),
                                                            outputPointers.getRawDataPointer(), outputPointers.size(),
                                                            bufferSize, {});
            else
                outputBuffer.clear();
        }
        if (! std::exchange (started, true))
            firstBlock.signal();
        if (output != nullptr)
        {
            if (output->WaitForPeriod (streamLimit))
            {
                if (! output->Write (outputBuffer))
                    return fail (*output);
            }
            else if (output->GetError().isNotEmpty())
                return fail (*output);
        }
    }
}
