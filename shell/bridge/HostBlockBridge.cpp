#include "shell/bridge/HostBlockBridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
    constexpr int internalBlockSize = InternalBlock::numFrames;
    constexpr int collectorFramesPerFactor = 140;
    constexpr int outputFramesPerFactor = 280;
    constexpr int inputStagingFrames = 144;
    constexpr int outputStagingFrames = 132;
    constexpr int resampledOutputFrames = 140;
    constexpr std::array<int, 5> stageFactors { 1, 2, 4, 8, 16 };
    constexpr std::array<int, 2> internalRates { 44100, 48000 };

    // Events are copied between these buffers, never swapped, so each keeps the storage reserved for it here; what
    // would pass a buffer's size is dropped.
    constexpr size_t engineMidiBytes = 4096;
    constexpr size_t hostOutputMidiBytes = 8192;
    constexpr size_t pendingReleaseBytes = 19008;
    // Room for the parameter changes put into the host's buffer.
    constexpr size_t parameterChangeBytes = 1024;
    constexpr int latencyAverageBlocks = 64;
    constexpr int minimumPublishedAverage = 128;
    // Offline, the engine's blocks stand on the timeline at multiples of a tracker's hop (two engine blocks), and the
    // stream is kept until the timeline moves, in chunks of 1.5 s at 44.1 kHz.
    constexpr int timelineGridBlocks = 2;
    constexpr int historyChunkFramesPerFactor = 65536;
    constexpr int unheardChunkFramesPerFactor = 1024;

    int ControllerValue (float value) noexcept
    {
        const float v = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
        return (int) std::floor (127.0f * v + 0.5f);
    }

    // Non-finite samples would live on in the filters' state, so they enter as silence.
    void CopyFinite (float* destination, const float* source, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            destination[i] = std::isfinite (source[i]) ? source[i] : 0.0f;
    }

    int64_t FloorToMultiple (int64_t value, int64_t unit) noexcept
    {
        const int64_t quotient = value / unit;
        return (quotient - (value % unit < 0 ? 1 : 0)) * unit;
    }

    int CountEventsUpTo (const juce::MidiBuffer& midi, int position) noexcept
    {
        int count = 0;

        for (const auto event : midi)
        {
            if (event.samplePosition > position)
                break;
            ++count;
        }

        return count;
    }
}

HostBlockBridge::HostLayout HostBlockBridge::HostLayout::Of (const juce::AudioProcessor& processor) noexcept
{
    HostLayout layout;
    layout.numInputBuses = processor.getBusCount (true);

    for (int m = 0; m < std::min (layout.numInputBuses, maxInputChannels); ++m)
        layout.inputBusChannels[(size_t) m] = processor.getChannelCountOfBus (true, m);

    layout.totalInputChannels = processor.getTotalNumInputChannels();
    layout.totalOutputChannels = processor.getTotalNumOutputChannels();
    return layout;
}

HostBlockBridge::HostBlockBridge (InternalBlockSink& s, HostParameters p, const juce::CriticalSection& lock,
                                  bool standalone, int64_t mostHistorySamples)
    : sink (s),
      parameters (p),
      callbackLock (lock),
      standaloneBuild (standalone),
      inputResampler (maxInputChannels, inputStagingFrames),
      outputResampler (numOutputChannels, outputStagingFrames),
      historySamples (mostHistorySamples)
{
}

void HostBlockBridge::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const int rate = (int) std::floor (sampleRate + 0.5);

    if (hostSampleRate > 0)
        reset();

    hostSampleRate = rate;
    sink.SetHostSampleRate (rate);
    pendingRelease.ensureSize (pendingReleaseBytes);
    latencyHistory.fill (0.0f);
    converterLatency = 0;
    playedStopped = false;

    stages.clear();
    stageFactor = 1;
    hostFramesPerBlock = 0;
    internalRate = 0;
    SetEngineRate (0);
    resetRateConverter();

    const int factor = FindStageFactor (rate);

    if (factor == 0)
    {
        sink.SetRateRatio (1.0);
        sink.ReleaseEngine();
        return;
    }

    stageFactor = factor;
    internalRate = rate / factor;
    SetEngineRate (internalRate);

    // A second holds far more than the rate conversion and the rack's modules add, at every rate.
    for (auto& line : bypassLines)
    {
        line = std::make_unique<UniversalDelayLine> (rate + 1);
        line->SetBlend (0.0f);
        line->SetFeedforward (1.0f);
    }
    takeOverFadeFrames = internalBlockSize * factor;
    dryOutput.setSize (numOutputChannels, rate + 1 + takeOverFadeFrames);
    dryLevel = 0;
    dryHoldFrames = 0;
    handingOverToBypass = false;
    processedSounds = false;
    streamHistory.Prepare (historyChunkFramesPerFactor * factor, historySamples);
    unheardOutput.setSize (numOutputChannels, unheardChunkFramesPerFactor * factor);

    collector.setSize (maxInputChannels, collectorFramesPerFactor * factor);
    outputBuffer.setSize (numOutputChannels, outputFramesPerFactor * factor);
    internalInput.setSize (maxInputChannels, internalBlockSize);
    outputResampled.setSize (numOutputChannels, resampledOutputFrames);
    resetRateConverter();

    // The block's events with the releases put ahead of them come back into engineMidi, and then the engine's
    // output of the block. An internal block gathers the host MIDI of 128 * factor host frames, so the room grows
    // with the factor.
    engineInputBytes = engineMidiBytes * (size_t) factor;
    const size_t gatheredBytes = std::max (pendingReleaseBytes + engineInputBytes, EngineMidi::blockOutputBytes);
    engineMidi.ensureSize (gatheredBytes);
    engineReleases.ensureSize (gatheredBytes);
    // A host block takes the output of every internal block it completes: one more than fit in it when the engine
    // runs at 48 kHz on a 44.1 kHz internal rate.
    const auto internalBlocks = (size_t) std::ceil (std::max (maximumBlockSize, 1) * 48000.0
                                                    / (44100.0 * internalBlockSize * factor)) + 1;
    hostOutputBytes = hostOutputMidiBytes + EngineMidi::blockOutputBytes * internalBlocks;
    hostOutputMidi.ensureSize (hostOutputBytes);
    pendingRelease.ensureSize (pendingReleaseBytes + hostOutputBytes);
    hostMidiBytes = pendingReleaseBytes + hostOutputBytes + parameterChangeBytes;
    spareHostMidi.clear();
    spareHostMidi.ensureSize (hostMidiBytes);
    spareHostMidiSized = true;
    adoptedHostStorage = nullptr;
    generatedEvents.reserve ((size_t) (numParameters * collectorFramesPerFactor * factor));
    controllers.reserve (InternalBlock::maxControlChanges);

    if (factor > 1)
    {
        std::array<float, HalfBandFilter::numCoefficients> coefficients {};
        const auto designed = HalfBandFilter::DesignCoefficients();
        std::transform (designed.begin(), designed.end(), coefficients.begin(), [] (double c) { return (float) c; });

        for (int g = factor; g > 1; g /= 2)
            for (auto& filter : stages.emplace_back().filters)
                filter.SetCoefficients (coefficients);
    }

    // What plays once the engine runs at the internal rate, which the interface switches it to if it runs at another.
    const int heldBack = standaloneBuild ? 0 : internalBlockSize * factor - 1;
    converterLatency = heldBack + (int) std::lround ((factor - 1) * HalfBandFilter::RoundTripDelay());

    BeginStream();
    sink.SetRateRatio (factor);
    sink.PrepareEngine (internalRate, std::max (1, maximumBlockSize / factor), nonRealtime);

    const int processingRate = sink.GetProcessingSampleRate();

    if (processingRate != engineRate)
    {
        SetEngineRate (processingRate);
        resetRateConverter();
    }

    sink.SetRateRatio (RateRatio());
}

void HostBlockBridge::releaseResources()
{
    reset();
    sink.ReleaseEngine();
    stages.clear();
    stageFactor = 1;
    hostFramesPerBlock = 0;
    internalRate = 0;
    SetEngineRate (0);
    resetRateConverter();
    sink.SetRateRatio (1.0);
    hostSampleRate = 0;
    sink.SetHostSampleRate (0);
    converterLatency = 0;
    streamHistory.Release();
}

void HostBlockBridge::reset()
{
    resetRequested = true;
    const juce::ScopedTryLock lock (callbackLock);

    if (lock.isLocked())
        applyPendingReset (bypassState);
}

void HostBlockBridge::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi, const HostLayout& layout)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numFrames = buffer.getNumSamples();
    const bool offline = nonRealtime;

    InternalBlockSink::HostTransport transport;
    if (offline)
    {
        sink.WaitForCommands();
        transport = sink.GetHostTransport();
        RestartWhereTheTransportRolls (transport.stopped, numFrames);
    }

    AdoptHostMidi (hostMidi);
    // Bypass ended before the processed sound had faded out: it never stopped, and fades back in from there.
    handingOverToBypass = false;
    const bool bypassEnds = bypassState;
    applyPendingReset (false);
    if (bypassEnds)
        BeginTakeOverFromBypass();
    // A live stream is never heard again, so it keeps no history, whatever reset began it.
    if (! offline)
        watchingTimeline = false;
    else if (! transport.stopped)
        FollowTheTimeline (transport.position);
    KeepInputForBypass (buffer, layout);

    const int hostInputChannels = layout.numInputBuses >= 2 ? layout.numInputBuses : layout.totalInputChannels;
    sink.PublishHostBlock (numFrames, hostInputChannels, layout.totalOutputChannels);

    const auto inputs = SelectInputs (buffer, layout, hostInputChannels);
    const int numWritten = std::min ({ layout.totalOutputChannels, buffer.getNumChannels(), numOutputChannels });

    const bool audioLocked = sink.TryLockAudio();

    if (audioLocked)
    {
        const int processingRate = sink.GetProcessingSampleRate();

        if (internalRate != 0 && processingRate != engineRate)
        {
            SetEngineRate (processingRate);
            resetRateConverter();
            releaseHangingNotes();
        }

        sink.SetRateRatio (RateRatio());
    }

    const int converted = std::clamp (hostInputChannels, 1, maxInputChannels);
    if (replayAt.has_value())
    {
        if (audioLocked && ! playerResetPending && hostFramesPerBlock != 0 && conversionRate == internalRate)
            HearTheStreamAgain (converted);
        else
            releaseHangingNotes();
        replayAt.reset();
    }
    // What plays stopped is forgotten where the transport rolls; only a rolling stream may be heard again.
    if (watchingTimeline && numFrames > 0 && ! transport.stopped)
        streamHistory.Record (inputs, converted, numFrames);

    AddParameterChanges (hostMidi);
    hostOutputMidi.clear();

    if (hostFramesPerBlock == 0)
    {
        hostInputNotes.Track (hostMidi);
        engineMidiDropped = engineMidiDropped || ! hostMidi.isEmpty();
        hostMidi.clear();

        for (int ch = 0; ch < numWritten; ++ch)
            buffer.clear (ch, 0, numFrames);
    }
    else if (numFrames == 0)
    {
        for (const auto event : hostMidi)
            EngineMidi::AddEventWithin (engineMidi, engineInputBytes, event, EnginePosition (fill));

        hostMidi.clear();
    }
    else
    {
        Convert (buffer, hostMidi, inputs, numWritten, hostInputChannels, audioLocked);
        hostMidi.clear();
        hostMidi.addEvents (hostOutputMidi, 0, -1, 0);
        TakeOverFromBypass (buffer, numWritten, PassingChannels (buffer, layout));
        processedSounds = true;
    }

    if (numFrames > 0)
        trackOutputMidi (hostMidi);

    for (int ch = 0; ch < numWritten; ++ch)
        MendOutput (buffer.getWritePointer (ch), numFrames);

    PublishLatency();

    if (audioLocked)
        sink.UnlockAudio();
}

HostBlockBridge::InputPointers HostBlockBridge::SelectInputs (const juce::AudioBuffer<float>& buffer,
                                                             const HostLayout& layout, int hostInputChannels) noexcept
{
    InputPointers inputs {};

    if (layout.numInputBuses < 2)
    {
        const int count = std::min ({ buffer.getNumChannels(), hostInputChannels, maxInputChannels });

        for (int ch = 0; ch < count; ++ch)
            inputs[(size_t) ch] = buffer.getReadPointer (ch);

        return inputs;
    }

    // One channel per bus: the first channel of bus m, found after the channels of the buses before it.
    int firstChannel = 0;

    for (int m = 0; m < std::min (hostInputChannels, maxInputChannels); ++m)
    {
        const int busChannels = layout.inputBusChannels[(size_t) m];

        if (m < layout.numInputBuses && busChannels > 0 && firstChannel < buffer.getNumChannels())
            inputs[(size_t) m] = buffer.getReadPointer (firstChannel);

        firstChannel += busChannels;
    }

    return inputs;
}

void HostBlockBridge::Convert (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& hostMidi,
                               const InputPointers& inputs, int numWritten, int hostInputChannels, bool audioLocked)
{
    const int numFrames = buffer.getNumSamples();
    const int converted = std::clamp (hostInputChannels, 1, maxInputChannels);

    // A channel joining mid-block starts from silence, not from what it held when it last took part.
    for (int ch = channelCount; ch < converted; ++ch)
    {
        juce::FloatVectorOperations::clear (collector.getWritePointer (ch), fill);

        for (auto& stage : stages)
            stage.filters[(size_t) ch].Reset();
    }

    channelCount = converted;

    // The standalone, which picks its own buffer, holds nothing back. A block that ends inside an engine block asks
    // for output the engine has not made yet; the output then falls back by the most any block length can ask, one
    // host frame short of an engine block, once, and never again whatever lengths follow. The plug-in holds that
    // back from the start, and resampling starts with a full internal block of silence: neither falls short.
    if (conversionRate == internalRate && (fill + numFrames) % hostFramesPerBlock > fill + available)
        HoldBackOutput (hostFramesPerBlock - 1 - fill - available);

    int outputPosition = 0;
    auto nextEvent = hostMidi.cbegin();

    for (int i = 0; i < numFrames;)
    {
        const int k = std::min (hostFramesPerBlock - fill, numFrames - i);

        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* destination = collector.getWritePointer (ch, fill);

            if (inputs[(size_t) ch] != nullptr)
                CopyFinite (destination, inputs[(size_t) ch] + i, k);
            else
                juce::FloatVectorOperations::clear (destination, k);
        }

        for (; nextEvent != hostMidi.cend() && (*nextEvent).samplePosition < i + k; ++nextEvent)
        {
            const auto event = *nextEvent;
            EngineMidi::AddEventWithin (engineMidi, engineInputBytes, event,
                                        EnginePosition (std::max (event.samplePosition - i, 0) + fill));
        }

        fill += k;
        i += k;

        if (fill == hostFramesPerBlock)
            RunInternalBlock (buffer, numWritten, i, outputPosition, audioLocked);
    }

    Deliver (buffer, numWritten, outputPosition, std::min (numFrames - outputPosition, available));
}

void HostBlockBridge::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& hostMidi,
                                           const HostLayout& layout)
{
    AdoptHostMidi (hostMidi);

    const int delay = bypassDelay.load (std::memory_order_relaxed);
    if (! bypassState && ! handingOverToBypass && processedSounds && IsPrepared() && delay > 0
        && bypassLines[0] != nullptr)
    {
        handingOverToBypass = true;
        dryHoldFrames = 0;
        releaseHangingNotes();
        for (auto& line : bypassLines)
            line->SetDelay (delay);
    }
    // A host reset cuts the hand-over short, as it cuts the processed sound.
    handingOverToBypass = handingOverToBypass && ! resetRequested.load();

    int handedOver = 0;
    if (handingOverToBypass)
    {
        handedOver = HandOverToBypass (buffer, layout);
        if (FramesHandingOver() == 0)
        {
            handingOverToBypass = false;
            bypassState = true;
            dryLevel = 0;
            RestartConversion();
        }
    }

    juce::AudioBuffer<float> bypassed (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), handedOver,
                                       buffer.getNumSamples() - handedOver);
    if (! handingOverToBypass)
    {
        applyPendingReset (true);
        DelayBypassedInput (bypassed, layout);
    }

    for (int ch = PassingChannels (buffer, layout); ch < std::min (layout.totalOutputChannels, buffer.getNumChannels());
         ++ch)
        bypassed.clear (ch, 0, bypassed.getNumSamples());

    hostInputNotes.Track (hostMidi);
    engineMidiDropped = engineMidiDropped || ! hostMidi.isEmpty();

    if (buffer.getNumSamples() > 0)
        trackOutputMidi (hostMidi);
}

int HostBlockBridge::PassingChannels (const juce::AudioBuffer<float>& buffer, const HostLayout& layout) noexcept
{
    const int firstBusChannels = layout.numInputBuses > 0 ? layout.inputBusChannels[0] : 0;
    return std::min ({ firstBusChannels, layout.totalOutputChannels, buffer.getNumChannels(), numOutputChannels });
}

void HostBlockBridge::KeepInputForBypass (const juce::AudioBuffer<float>& buffer, const HostLayout& layout) noexcept
{
    const int numFrames = buffer.getNumSamples();
    const int taking = std::min (FramesTakingOver(), numFrames);

    for (int ch = 0; ch < PassingChannels (buffer, layout); ++ch)
    {
        const float* input = buffer.getReadPointer (ch);
        RunBypassLine (ch, input, dryOutput.getWritePointer (ch), taking);
        RunBypassLine (ch, input + taking, nullptr, numFrames - taking);
    }
}

void HostBlockBridge::BeginTakeOverFromBypass() noexcept
{
    const int delay = bypassDelay.load (std::memory_order_relaxed);
    dryHoldFrames = std::clamp (delay, 0, dryOutput.getNumSamples() - takeOverFadeFrames);
    dryLevel = delay > 0 ? takeOverFadeFrames + 1 : 0;
    for (auto& line : bypassLines)
        if (line != nullptr)
            line->SetDelay (dryHoldFrames);
}

int HostBlockBridge::FramesTakingOver() const noexcept
{
    return dryHoldFrames + std::max (dryLevel - 1, 0);
}

int HostBlockBridge::FramesHandingOver() const noexcept
{
    return std::max (takeOverFadeFrames - dryLevel, 0);
}

void HostBlockBridge::TakeOverFromBypass (juce::AudioBuffer<float>& buffer, int numWritten, int numPassing) noexcept
{
    // The held-back frames and what the rack delays stand for sound the engine never heard: the dry sound the
    // bypass would have played goes on there, and the processed sound fades in from where it hears its first frame.
    const int taking = std::min (FramesTakingOver(), buffer.getNumSamples());
    if (taking == 0)
        return;

    const float step = 1.0f / (float) (takeOverFadeFrames + 1);
    for (int ch = 0; ch < numWritten; ++ch)
    {
        float* output = buffer.getWritePointer (ch);
        const float* dry = ch < numPassing ? dryOutput.getReadPointer (ch) : nullptr;

        for (int i = 0; i < taking; ++i)
        {
            const float share = i < dryHoldFrames ? 1.0f : (float) (dryLevel - 1 - (i - dryHoldFrames)) * step;
            output[i] += ((dry != nullptr ? dry[i] : 0.0f) - output[i]) * share;
        }
    }

    const int held = std::min (taking, dryHoldFrames);
    dryHoldFrames -= held;
    dryLevel -= taking - held;
    if (FramesTakingOver() == 0)
        dryLevel = 0;
}

int HostBlockBridge::HandOverToBypass (juce::AudioBuffer<float>& buffer, const HostLayout& layout)
{
    const int handing = std::min (FramesHandingOver(), buffer.getNumSamples());
    const int numPassing = PassingChannels (buffer, layout);
    for (int ch = 0; ch < numPassing; ++ch)
        RunBypassLine (ch, buffer.getReadPointer (ch), dryOutput.getWritePointer (ch), handing);

    const int hostInputChannels = layout.numInputBuses >= 2 ? layout.numInputBuses : layout.totalInputChannels;
    const auto inputs = SelectInputs (buffer, layout, hostInputChannels);
    const int numWritten = std::min ({ layout.totalOutputChannels, buffer.getNumChannels(), numOutputChannels });
    juce::AudioBuffer<float> processed (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), handing);

    // The MIDI went bypassed at the switch: the engine hears none and what it sends goes nowhere.
    const bool audioLocked = sink.TryLockAudio();
    Convert (processed, noMidi, inputs, numWritten, hostInputChannels, audioLocked);
    hostOutputMidi.clear();
    if (audioLocked)
        sink.UnlockAudio();

    const float step = 1.0f / (float) (takeOverFadeFrames + 1);
    for (int ch = 0; ch < numWritten; ++ch)
    {
        float* output = processed.getWritePointer (ch);
        MendOutput (output, handing);
        const float* dry = ch < numPassing ? dryOutput.getReadPointer (ch) : nullptr;
        for (int i = 0; i < handing; ++i)
            output[i] += ((dry != nullptr ? dry[i] : 0.0f) - output[i]) * (float) (dryLevel + 1 + i) * step;
    }

    dryLevel += handing;
    return handing;
}

void HostBlockBridge::DelayBypassedInput (juce::AudioBuffer<float>& buffer, const HostLayout& layout) noexcept
{
    const int delay = bypassDelay.load (std::memory_order_relaxed);
    if (delay <= 0)
        return;

    for (int ch = 0; ch < PassingChannels (buffer, layout); ++ch)
        if (bypassLines[(size_t) ch] != nullptr)
        {
            bypassLines[(size_t) ch]->SetDelay (delay);
            RunBypassLine (ch, buffer.getReadPointer (ch), buffer.getWritePointer (ch), buffer.getNumSamples());
        }
}

void HostBlockBridge::RunBypassLine (int channel, const float* input, float* output, int numFrames) noexcept
{
    auto* line = bypassLines[(size_t) channel].get();
    if (line == nullptr)
        return;

    constexpr int chunk = 256;
    std::array<float, chunk> finite {}, passedOver {};
    for (int start = 0; start < numFrames; start += chunk)
    {
        const int n = std::min (chunk, numFrames - start);
        CopyFinite (finite.data(), input + start, n);
        line->Process (finite.data(), output != nullptr ? output + start : passedOver.data(), n);
    }
}

// The first block that rolls after blocks played stopped resets the stream as a host's reset does: what the engine
// heard while the transport stood still (however many blocks of it the host played) plays no part in the bounce.
void HostBlockBridge::RestartWhereTheTransportRolls (bool stopped, int numFrames)
{
    if (stopped)
    {
        playedStopped = playedStopped || numFrames > 0;
    }
    else if (playedStopped)
    {
        playedStopped = false;
        resetRequested = true;
    }
}

void HostBlockBridge::BeginStream() noexcept
{
    streamHistory.Restart();
    watchingTimeline = true;
    firstRollingPosition.reset();
}

// A DAW may play a pre-roll rolling at one place on its timeline and cut it into blocks as it likes: two bounces of
// one session then begin their stream a few frames apart. Once the timeline moves, the frame where the stream began
// is known; the engine's blocks and the trackers' hops belong at multiples of a hop on the timeline, so the same
// session bounces as the same performance.
void HostBlockBridge::FollowTheTimeline (std::optional<int64_t> position)
{
    if (! watchingTimeline)
        return;
    // A host that does not say where its blocks stand gives the stream no grid to stand on.
    if (! position.has_value())
    {
        watchingTimeline = false;
        return;
    }
    if (! firstRollingPosition.has_value())
    {
        firstRollingPosition = position;
        return;
    }
    if (*position == *firstRollingPosition)
        return;

    watchingTimeline = false;
    const int64_t grid = (int64_t) timelineGridBlocks * internalBlockSize * stageFactor;
    const int64_t began = *position - streamHistory.FramesSinceRestart();
    if (hostFramesPerBlock == 0 || conversionRate != internalRate || FloorToMultiple (began, grid) == began)
        return;
    // Heard again only in part, the stream would begin on the grid with its start missing, and miss it in every
    // bounce: it plays on whole where it stands, and the log says so.
    if (! streamHistory.IsWhole())
    {
        sink.ReportStreamOffTheGrid();
        return;
    }

    replayAt = position;
    resetRequested = true;
    applyPendingReset (false);
}

// The stream heard again from the grid's last point at or before its first frame, silence up to that frame. Its sound
// lands where the held-back output stands, so this block plays on at the told delay.
void HostBlockBridge::HearTheStreamAgain (int numChannels)
{
    const int64_t grid = (int64_t) timelineGridBlocks * internalBlockSize * stageFactor;
    const int64_t began = *replayAt - streamHistory.FramesSinceRestart();
    const int64_t start = FloorToMultiple (began, grid);

    unheardNotes = {};
    streamOffset = (int) (start - *replayAt);
    RunUnheard ({}, numChannels, (int) (began - start));
    streamHistory.ForEachRun ([this] (const StreamHistory::Inputs& inputs, int n) {
        RunUnheard (inputs, streamHistory.NumChannels(), n);
    });
    streamOffset = 0;

    // A note both hold goes on, struck once, and ends when the engine ends it.
    engineReleases.clear();
    outputNotes.WriteReleasesBeyond (unheardNotes, engineReleases, 0);
    outputNotes.Track (engineReleases);
    pendingRelease.addEvents (engineReleases, 0, -1, 0);
    engineReleases.clear();
}

void HostBlockBridge::RunUnheard (const StreamHistory::Inputs& inputs, int numChannels, int numFrames)
{
    const int chunk = unheardOutput.getNumSamples();

    for (int at = 0; at < numFrames;)
    {
        const int n = std::min (chunk, numFrames - at);
        InputPointers pointers {};
        for (int ch = 0; ch < maxInputChannels; ++ch)
            pointers[(size_t) ch] = inputs[(size_t) ch] != nullptr ? inputs[(size_t) ch] + at : nullptr;
        juce::AudioBuffer<float> discarded (unheardOutput.getArrayOfWritePointers(), numOutputChannels, n);
        Convert (discarded, noMidi, pointers, numOutputChannels, numChannels, true);
        unheardNotes.Track (hostOutputMidi);
        hostOutputMidi.clear();
        at += n;
        streamOffset += n;
    }
}

void HostBlockBridge::applyPendingReset (bool bypassed)
{
    const bool requested = resetRequested.exchange (false);

    if (requested || bypassed != bypassState)
    {
        bypassState = bypassed;
        // A stream about to be heard again hands its notes on to it (HearTheStreamAgain).
        if (! replayAt.has_value())
            releaseHangingNotes();
        RestartConversion();
    }
    else if (! playerResetPending)
    {
        return;
    }

    if (playerResetPending)
        playerResetPending = ! sink.TryResetPlayer();

    sink.DropMidiOutput();
}

void HostBlockBridge::RestartConversion()
{
    if (! replayAt.has_value())
        BeginStream();
    resetRateConverter();
    latencyHistory.fill (0.0f);
    sink.PublishBufferedSamples (0, 0);
    playerResetPending = true;
    processedSounds = false;
}

void HostBlockBridge::resetRateConverter()
{
    ratePhase = 0;
    channelCount = 0;
    fill = 0;
    readPosition = 0;
    available = 0;

    if (internalRate != 0)
    {
        hostFramesPerBlock = internalBlockSize * internalRate / conversionRate * stageFactor;

        if (conversionRate != internalRate)
        {
            inputResampler.Reset();
            outputResampler.Reset();
            available = (internalBlockSize * internalRate + conversionRate - 1) / conversionRate * stageFactor;
            outputBuffer.clear();
        }
        else if (! standaloneBuild)
        {
            // A host cuts its blocks wherever it likes (a loop's end, an automation point, its own pre-roll): held
            // back by one host frame short of an engine block from the start, the output never waits for an engine
            // block, so no cut opens a hole in the sound, and its delay never moves from the one the host is told.
            available = hostFramesPerBlock - 1;
            outputBuffer.clear();
        }
    }

    DropEngineMidi();
    hostOutputMidi.clear();

    for (auto& stage : stages)
        for (auto& filter : stage.filters)
            filter.Reset();
}

void HostBlockBridge::releaseHangingNotes()
{
    outputNotes.WriteReleases (pendingRelease, 0);
}

void HostBlockBridge::AdoptHostMidi (juce::MidiBuffer& hostMidi)
{
    // Hosts hand over the same buffer block after block, cleared but keeping its storage: once it holds the storage
    // sized here, the events the bridge writes into it never make it grow. The host's events move over with it.
    const auto* storage = hostMidi.data.begin();
    if (! spareHostMidiSized || (storage != nullptr && storage == adoptedHostStorage))
        return;

    for (const auto event : hostMidi)
        EngineMidi::AddEventWithin (spareHostMidi, hostMidiBytes - parameterChangeBytes, event, event.samplePosition);
    hostMidi.swapWith (spareHostMidi);
    spareHostMidi.clear();
    adoptedHostStorage = hostMidi.data.begin();
    spareHostMidiSized = false;
}

void HostBlockBridge::trackOutputMidi (juce::MidiBuffer& hostMidi)
{
    outputNotes.Track (hostMidi);

    if (pendingRelease.isEmpty())
        return;

    pendingRelease.addEvents (hostMidi, 0, -1, 0);
    hostMidi.clear();
    hostMidi.addEvents (pendingRelease, 0, -1, 0);
    pendingRelease.clear();
}

int HostBlockBridge::FindStageFactor (int hostRate) const noexcept
{
    return StageFactorFor (hostRate, standaloneBuild);
}

int HostBlockBridge::StageFactorFor (int hostRate, bool standaloneBuild) noexcept
{
    for (const int factor : stageFactors)
    {
        if (standaloneBuild && factor > 1)
            break;

        for (const int rate : internalRates)
            if (hostRate == factor * rate)
                return factor;
    }

    return 0;
}

void HostBlockBridge::SetEngineRate (int rate) noexcept
{
    engineRate = rate;

    // The buffers hold at most 140 engine-rate frames per internal block, and a block needs at least one.
    const long long internalFrames = (long long) internalBlockSize * internalRate;
    const bool usable = rate > 0 && internalFrames <= (long long) collectorFramesPerFactor * rate
                        && rate <= internalFrames;
    conversionRate = usable ? rate : internalRate;
}

double HostBlockBridge::RateRatio() const noexcept
{
    return engineRate > 0 ? (double) internalRate * stageFactor / engineRate : 1.0;
}

int HostBlockBridge::EnginePosition (int collectorFrame) const noexcept
{
    const long long numerator = (long long) collectorFrame * conversionRate - (long long) ratePhase * stageFactor;
    const long long position = numerator / ((long long) internalRate * stageFactor);
    return (int) std::clamp (position, 0LL, (long long) internalBlockSize - 1);
}

void HostBlockBridge::AddParameterChanges (juce::MidiBuffer& hostMidi)
{
    // Unprepared, the flags stay set so the first prepared block still tells the chain.
    if (hostFramesPerBlock == 0)
        return;

    int firstIndex = -1;
    int added = 0;

    for (int i = 0; i < numParameters; ++i)
    {
        if (! parameters.changed[(size_t) i].exchange (false))
            continue;

        const int value = ControllerValue (parameters.values[(size_t) i].load());

        if (firstIndex < 0)
            firstIndex = engineMidi.getNumEvents() + CountEventsUpTo (hostMidi, 0);

        const juce::uint8 bytes[3] { 0xB0, (juce::uint8) ((i + 1) & 0x7F), (juce::uint8) (value & 0x7F) };
        hostMidi.addEvent (bytes, 3, 0);

        if (generatedEvents.size() < generatedEvents.capacity())
            generatedEvents.push_back (firstIndex + added);

        ++added;
    }
}

void HostBlockBridge::RunInternalBlock (juce::AudioBuffer<float>& buffer, int numWritten, int consumed,
                                        int& outputPosition, bool audioLocked)
{
    Deliver (buffer, numWritten, outputPosition, std::min (consumed - outputPosition, available));

    int n = hostFramesPerBlock;

    for (auto& stage : stages)
    {
        n /= 2;

        for (int ch = 0; ch < channelCount; ++ch)
        {
            float* samples = collector.getWritePointer (ch);
            stage.filters[(size_t) ch].Decimate (samples, samples, std::max (n, 1));
        }
    }

    engineInput = {};
    engineInputChannels = channelCount;

    if (conversionRate != internalRate)
    {
        std::array<const float*, maxInputChannels> decimated {};
        std::array<float*, maxInputChannels> resampled {};

        for (int ch = 0; ch < channelCount; ++ch)
        {
            decimated[(size_t) ch] = collector.getReadPointer (ch);
            resampled[(size_t) ch] = internalInput.getWritePointer (ch);
            engineInput[(size_t) ch] = resampled[(size_t) ch];
        }

        inputResampler.Process (decimated.data(), n, resampled.data(), internalBlockSize,
                                (double) internalRate / conversionRate);
    }
    else
    {
        for (int ch = 0; ch < channelCount; ++ch)
            engineInput[(size_t) ch] = collector.getReadPointer (ch);
    }

    for (auto& channel : engineOutput)
        channel.fill (0.0f);

    if (! audioLocked || playerResetPending)
        DropEngineMidi();
    else
        RunEngine (consumed);

    Interpolate();

    fill = 0;
    available += hostFramesPerBlock;
    ratePhase = (int) (((long long) ratePhase + (long long) internalBlockSize * internalRate) % conversionRate);
    hostFramesPerBlock = (int) (((long long) internalBlockSize * internalRate + ratePhase) / conversionRate) * stageFactor;
}

// The engine's MIDI goes out at the host frame where the input it heard ended: in a long host block, notes heard
// late in the block must not be stamped at its start, ahead of the playing that caused them.
void HostBlockBridge::RunEngine (int consumed)
{
    const int outputEventPosition = consumed - 1;

    if (engineMidiDropped)
        PrependEngineReleases();
    else
        hostInputNotes.Track (engineMidi);

    int program = -1;
    controllers.clear();

    for (const auto event : engineMidi)
    {
        const int type = event.data[0] & 0xF0;

        if (type == 0xC0 && (event.numBytes == 2 || event.numBytes == 3))
            program = event.data[1];
        else if (type == 0xB0 && event.numBytes == 3 && controllers.size() < controllers.capacity())
            controllers.emplace_back (event.data[1], event.data[2]);
    }

    std::array<float*, numOutputChannels> output { engineOutput[0].data(), engineOutput[1].data() };
    const InternalBlock block { engineInput.data(), engineInputChannels, output.data(), engineMidi,
                                generatedEvents, program, controllers, streamOffset + consumed - hostFramesPerBlock };

    const bool processed = sink.ProcessInternalBlock (block);

    // Nothing the filters and the resampler cannot take goes into them.
    for (auto& channel : engineOutput)
        MendOutput (channel.data(), InternalBlock::numFrames);

    if (processed)
    {
        engineInputNotes.Track (engineMidi);
        engineMidiDropped = false;
    }
    else
    {
        RaiseDroppedParameters();
        engineMidiDropped = engineMidiDropped || ! engineMidi.isEmpty();
    }

    sink.TakeMidiOutput (engineMidi);

    for (const auto event : engineMidi)
        EngineMidi::AddEventWithin (hostOutputMidi, hostOutputBytes, event, std::max (outputEventPosition, 0));

    engineMidi.clear();
    generatedEvents.clear();
}

void HostBlockBridge::MendOutput (float* samples, int count) noexcept
{
    if (const int mended = MendOutputSamples (samples, count); mended > 0)
        sink.CountMendedOutput (mended);
}

void HostBlockBridge::PrependEngineReleases()
{
    // Releases for notes the engine still holds but the host let go of in MIDI the engine never got, ahead of the
    // block's own events; measured before this block's host events so that a note struck again stays struck.
    engineReleases.clear();
    engineInputNotes.WriteReleasesBeyond (hostInputNotes, engineReleases, 0);
    hostInputNotes.Track (engineMidi);

    if (engineReleases.isEmpty())
        return;

    const int added = engineReleases.getNumEvents();
    engineReleases.addEvents (engineMidi, 0, -1, 0);
    engineMidi.clear();
    engineMidi.addEvents (engineReleases, 0, -1, 0);
    engineReleases.clear();

    for (int& index : generatedEvents)
        index += added;
}

void HostBlockBridge::DropEngineMidi()
{
    hostInputNotes.Track (engineMidi);
    RaiseDroppedParameters();
    engineMidiDropped = engineMidiDropped || ! engineMidi.isEmpty();
    engineMidi.clear();
    generatedEvents.clear();
}

void HostBlockBridge::RaiseDroppedParameters()
{
    // A parameter change that never reached the chain is sent again with the next host block.
    auto generated = generatedEvents.cbegin();
    int index = 0;

    for (auto it = engineMidi.cbegin(); it != engineMidi.cend() && generated != generatedEvents.cend(); ++it, ++index)
    {
        if (index != *generated)
            continue;

        ++generated;
        const auto event = *it;
        const int controller = event.data[1];

        if (event.numBytes == 3 && (event.data[0] & 0xF0) == 0xB0 && controller >= 1 && controller <= numParameters)
            parameters.changed[(size_t) controller - 1] = true;
    }
}

void HostBlockBridge::Deliver (juce::AudioBuffer<float>& buffer, int numWritten, int& outputPosition, int numFrames)
{
    if (numFrames <= 0)
        return;

    for (int ch = 0; ch < numWritten; ++ch)
        buffer.copyFrom (ch, outputPosition, outputBuffer, ch, readPosition, numFrames);

    readPosition += numFrames;
    available -= numFrames;
    outputPosition += numFrames;
}

void HostBlockBridge::HoldBackOutput (int frames)
{
    for (int ch = 0; ch < numOutputChannels; ++ch)
    {
        float* samples = outputBuffer.getWritePointer (ch);
        std::memmove (samples + frames, samples + readPosition, sizeof (float) * (size_t) available);
        juce::FloatVectorOperations::clear (samples, frames);
    }

    readPosition = 0;
    available += frames;
}

void HostBlockBridge::Interpolate()
{
    const int engineFrames = hostFramesPerBlock / stageFactor;
    std::array<const float*, numOutputChannels> source { engineOutput[0].data(), engineOutput[1].data() };

    if (conversionRate != internalRate)
    {
        std::array<float*, numOutputChannels> resampled { outputResampled.getWritePointer (0),
                                                          outputResampled.getWritePointer (1) };
        outputResampler.Process (source.data(), internalBlockSize, resampled.data(), engineFrames,
                                 (double) conversionRate / internalRate);
        source = { resampled[0], resampled[1] };
    }

    const int end = available + hostFramesPerBlock;

    for (int ch = 0; ch < numOutputChannels; ++ch)
    {
        float* samples = outputBuffer.getWritePointer (ch);

        if (readPosition > 0 && available > 0)
            std::memmove (samples, samples + readPosition, sizeof (float) * (size_t) available);

        if (stages.empty())
        {
            juce::FloatVectorOperations::copy (samples + available, source[(size_t) ch], engineFrames);
            continue;
        }

        const float* input = source[(size_t) ch];
        int length = engineFrames;

        for (auto& stage : stages)
        {
            float* destination = samples + end - 2 * length;
            stage.filters[(size_t) (HalfBandStage::firstInterpolator + ch)].Interpolate (input, destination, length);
            input = destination;
            length *= 2;
        }
    }

    readPosition = 0;
}

void HostBlockBridge::PublishLatency()
{
    const int buffered = (int) ((fill + available) / RateRatio());
    latencyIndex = (latencyIndex + 1) % (int) latencyHistory.size();
    latencyHistory[(size_t) latencyIndex] = (float) buffered;

    float sum = 0.0f;
    for (int k = 0; k < latencyAverageBlocks; ++k)
        sum += latencyHistory[(size_t) ((latencyIndex - k + (int) latencyHistory.size()) % (int) latencyHistory.size())];

    const int average = (int) (sum / latencyAverageBlocks);
    sink.PublishBufferedSamples (buffered, average < minimumPublishedAverage ? 0 : average);
}
