#include "shell/AlsaStreams.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace
{
    // Above the rack's workers (5), on JUCE's scale of real-time priorities: the block wakes them and goes on.
    constexpr int blockPriority = 6;
    // How long a block waits for a stream before it goes on without it: far past any block's time, well short of a
    // silence anyone would wait out.
    constexpr std::chrono::milliseconds streamLimit { 250 };

    // Real-time scheduling as JUCE's threads take it, where the system grants it.
    bool RunInRealtime()
    {
        const int least = std::max (0, sched_get_priority_min (SCHED_RR));
        const int most = std::max (1, sched_get_priority_max (SCHED_RR));
        sched_param parameter {};
        parameter.sched_priority = juce::jmap (blockPriority, 0, 10, least, most);
        return pthread_setschedparam (pthread_self(), SCHED_RR, &parameter) == 0;
    }

    juce::String RateText (unsigned int rate)
    {
        return juce::String (rate) + " Hz";
    }
}

std::shared_ptr<AlsaStreams> AlsaStreams::Open (const Settings& settings, std::shared_ptr<Link> link)
{
    std::shared_ptr<AlsaStreams> streams (new AlsaStreams (settings, std::move (link)));
    {
        const juce::ScopedLock lock (streams->link->lock);
        streams->link->current = streams.get();
    }
    // The thread keeps the opening alive as long as it runs, however long that is.
    std::thread ([streams] { streams->Run(); }).detach();
    return streams;
}

AlsaStreams::AlsaStreams (const Settings& openSettings, std::shared_ptr<Link> callbackLink)
    : settings (openSettings), link (std::move (callbackLink)), playingOrFailed (true), ended (true)
{
    Moved (inputMoved);
    Moved (outputMoved);
}

bool AlsaStreams::WaitUntilPlaying (int milliseconds)
{
    return playingOrFailed.wait (milliseconds) && phase.load() == Phase::playing;
}

bool AlsaStreams::WaitUntilEnded (int milliseconds)
{
    return ended.wait (milliseconds);
}

juce::String AlsaStreams::GetError() const
{
    const juce::ScopedLock lock (errorLock);
    return error;
}

std::chrono::steady_clock::duration AlsaStreams::StillFor() const
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    auto since = now;
    if (! settings.inputChannels.isZero())
        since = std::min (since, inputMoved.load());
    if (! settings.outputChannels.isZero())
        since = std::min (since, outputMoved.load());
    return std::chrono::steady_clock::duration (now - since);
}

void AlsaStreams::Fail (const juce::String& why)
{
    {
        const juce::ScopedLock lock (errorLock);
        error = why;
    }
    phase.store (Phase::failed);
    playingOrFailed.signal();
}

void AlsaStreams::Run()
{
    pthread_setname_np (pthread_self(), "Tavrel audio");
    realtime.store (RunInRealtime());
    if (OpenStreams())
    {
        phase.store (Phase::starting);
        Moved (inputMoved);
        Moved (outputMoved);
        MoveBlocks();
    }
    // A stream of a server that is gone may hold this thread here for good; nobody waits for it.
    input.reset();
    output.reset();
    if (phase.load() != Phase::failed)
        phase.store (Phase::ended);
    playingOrFailed.signal();
    ended.signal();
}

bool AlsaStreams::OpenStream (std::unique_ptr<AlsaPcm>& stream, const juce::String& id, bool forInput,
                              const juce::BigInteger& active, unsigned int rate)
{
    // A card's stream is closed before it is opened again, which it would refuse as busy.
    stream.reset();
    stream = std::make_unique<AlsaPcm> (id, forInput);
    if (stream->GetError().isEmpty() && stream->Configure (rate, active.getHighestBit() + 1, settings.bufferSize))
        return true;
    Fail (stream->GetError());
    stream.reset();
    return false;
}

bool AlsaStreams::OpenStreams()
{
    const auto asked = (unsigned int) settings.sampleRate;
    const bool capture = ! settings.inputChannels.isZero(), playback = ! settings.outputChannels.isZero();
    if ((capture && ! OpenStream (input, settings.inputId, true, settings.inputChannels, asked))
        || (playback && ! OpenStream (output, settings.outputId, false, settings.outputChannels,
                                      input != nullptr ? input->GetSampleRate() : asked)))
        return false;
    // The playback took another rate than the capture: the capture is opened again at the playback's, so that both
    // run at one rate, the one the device reports.
    if (input != nullptr && output != nullptr && input->GetSampleRate() != output->GetSampleRate()
        && ! OpenStream (input, settings.inputId, true, settings.inputChannels, output->GetSampleRate()))
        return false;
    const auto rate = output != nullptr ? output->GetSampleRate() : input->GetSampleRate();
    if (input != nullptr && input->GetSampleRate() != rate)
    {
        Fail ("The input device \"" + settings.inputId + "\" and the output device \"" + settings.outputId
              + "\" take no sample rate in common: the input runs at " + RateText (input->GetSampleRate())
              + ", the output at " + RateText (rate) + ".");
        return false;
    }
    if (settings.exactRate && rate != asked)
    {
        Fail ("The audio device takes " + RateText (rate) + ", not " + RateText (asked) + ".");
        return false;
    }

    inputBuffer.setSize (std::max (1, settings.inputChannels.getHighestBit() + 1), settings.bufferSize);
    outputBuffer.setSize (std::max (1, settings.outputChannels.getHighestBit() + 1), settings.bufferSize);
    inputBuffer.clear();
    outputBuffer.clear();
    for (int i = 0; i <= settings.inputChannels.getHighestBit(); ++i)
        if (settings.inputChannels[i])
            inputPointers.add (inputBuffer.getReadPointer (i));
    for (int i = 0; i <= settings.outputChannels.getHighestBit(); ++i)
        if (settings.outputChannels[i])
            outputPointers.add (outputBuffer.getWritePointer (i));

    if (input != nullptr && output != nullptr)
        output->LinkTo (*input);
    if (input != nullptr && ! input->Start())
    {
        Fail (input->GetError());
        return false;
    }
    sampleRate.store (rate);
    inputLatency.store (input != nullptr ? input->GetLatency() : 0);
    outputLatency.store (output != nullptr ? output->GetLatency() : 0);
    bitDepth.store (output != nullptr ? output->GetBitDepth() : input->GetBitDepth());
    soundServer.store ((input != nullptr && input->ThroughSoundServer())
                       || (output != nullptr && output->ThroughSoundServer()));
    return true;
}

void AlsaStreams::MoveBlocks()
{
    // Blocks that come bunched, after the sound server or the machine held the streams up, are spread to half a
    // block's time each at least: the rack's workers (the Neural Amp's) have one block's time for each block, and the
    // second of two back to back found its worker not done and played silence. The streams catch up at twice their
    // pace.
    const auto spacing = std::chrono::duration_cast<std::chrono::steady_clock::duration> (
        std::chrono::duration<double> (0.5 * settings.bufferSize / sampleRate.load()));
    auto lastBlock = std::chrono::steady_clock::now() - spacing;
    while (! leaving.load())
    {
        // A stream late past the limit is gone without: silence in, the block not played.
        bool inputHeld = false;
        if (input != nullptr)
        {
            if (input->WaitForPeriod (streamLimit))
            {
                if (! input->Read (inputBuffer))
                    return Fail (input->GetError());
                Moved (inputMoved);
                inputHeld = input->GetQueuedFrames() >= settings.bufferSize;
            }
            else if (input->GetError().isNotEmpty())
                return Fail (input->GetError());
            else
                inputBuffer.clear();
        }
        if (leaving.load())
            break;
        std::this_thread::sleep_until (lastBlock + spacing);
        lastBlock = std::chrono::steady_clock::now();
        {
            const juce::ScopedLock lock (link->lock);
            if (link->current == this && link->callback != nullptr)
                link->callback->audioDeviceIOCallbackWithContext (inputPointers.getRawDataPointer(),
                                                                  inputPointers.size(),
                                                                  outputPointers.getRawDataPointer(),
                                                                  outputPointers.size(), settings.bufferSize, {});
            else
                outputBuffer.clear();
        }
        if (phase.load() == Phase::starting)
        {
            phase.store (Phase::playing);
            playingOrFailed.signal();
        }
        if (output != nullptr)
        {
            if (output->WaitForPeriod (streamLimit))
            {
                // Blocks the input still holds bring the queue back themselves: more would only add to the latency.
                if (! inputHeld)
                    output->KeepMargin (outputBuffer);
                if (! output->Write (outputBuffer))
                    return Fail (output->GetError());
                Moved (outputMoved);
            }
            else if (output->GetError().isNotEmpty())
                return Fail (output->GetError());
        }
        xruns.store ((input != nullptr ? input->GetXRunCount() : 0) + (output != nullptr ? output->GetXRunCount() : 0));
    }
}
