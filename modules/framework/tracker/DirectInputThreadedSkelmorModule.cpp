/*
 * Feeds the tracker from a dedicated input device when the device's rate suits the prepared one,
 * and otherwise starts the base class's worker or in-thread mode. Prepare registers the object as
 * the engine's listener, the rate callback picks the mode, and the block callback cuts device
 * audio into frames that AnalyseAndPublish puts in the output ring for the host's Process. Where
 * both locks are needed, dedicatedMutex is taken before configMutex.
 */
#include "modules/framework/tracker/DirectInputThreadedSkelmorModule.h"

#include "common/SkelmorQueue.h"

#include <algorithm>
#include <mutex>

namespace
{
    constexpr int32_t inputFrameLength = TrackerInputFrame::frameLength;
    const float silence[inputFrameLength] {};
}

DirectInputThreadedSkelmorModule::DirectInputThreadedSkelmorModule (ModuleAPI& moduleApi, DedicatedInputSource& input,
                                                                    int32_t channelsWanted)
    : ThreadedSkelmorModule (moduleApi, channelsWanted, true),
      engine (&input)
{
    if (channels != 0)
        queue = std::make_unique<JuceSkelmorQueue> (channels);
}

DirectInputThreadedSkelmorModule::~DirectInputThreadedSkelmorModule()
{
    // Must happen here: the device callback uses deviceFrame and deviceFill, which are gone by the
    // time the base destructor runs.
    StopDedicatedInput();
}

// Unregisters the listener before taking configMutex, since the rate callback takes that mutex
// too. Clearing preparedRate means a later StartWorker only releases the analysis, until Prepare
// sets a rate again.
void DirectInputThreadedSkelmorModule::StopDedicatedInput()
{
    const std::scoped_lock dedicatedLock (dedicatedMutex);
    engine->RemoveDedicatedInputListener (this);
    dedicatedActive.store (false);
    const std::scoped_lock configLock (configMutex);
    StopWorker();
    preparedRate = 0;
}

void DirectInputThreadedSkelmorModule::Shutdown()
{
    SkelmorModule::Shutdown();
    StopDedicatedInput();
}

void DirectInputThreadedSkelmorModule::Prepare (bool, int32_t sampleRate, int32_t blockSize)
{
    const std::scoped_lock dedicatedLock (dedicatedMutex);
    engine->RemoveDedicatedInputListener (this);
    {
        const std::scoped_lock configLock (configMutex);
        StopWorker();
        dedicatedActive.store (false);

        if (blockSize != 128 || stopped.load())
        {
            preparedRate = 0;
            ReleaseAnalysis();
            return;
        }

        // Has to be set before the listener is registered below, because the rate callback
        // compares the device's rate with it.
        preparedRate = sampleRate;
        if (preparedRate <= 0)
        {
            ReleaseAnalysis();
            return;
        }
    }

    // The engine answers at once with the device's rate, which picks the mode; that call takes configMutex.
    engine->SetDedicatedInputListener (this);
}

void DirectInputThreadedSkelmorModule::DedicatedDeviceRateChanged (int32_t rate)
{
    const std::scoped_lock lock (configMutex);
    const int32_t p = preparedRate;
    // With 96000 prepared, a device at 48000 is used and the analysis runs at 48000. With 48000
    // prepared, a device at 96000 is refused and the analysis stays at 48000 on the host's audio.
    const bool use = rate > 0 && p > 0 && (rate == p || rate == 44100 || rate == 48000);
    const int32_t q = use ? rate : p;

    // StopWorker leaves stoppedMode behind, so the first answer after a Prepare gets past this
    // test even when the rate is unchanged.
    if (mode != stoppedMode && use == dedicatedActive.load() && runningRate == q)
        return;

    deviceFill = 0;
    StartWorker (use ? dedicatedInputMode : (useWorker ? workerMode : inThreadMode), q);
    // Taken from mode rather than from `use`, because StartWorker leaves the tracker stopped when
    // no rate is prepared. Device blocks are ignored until this is true, which comes after the
    // analysis has been configured.
    dedicatedActive.store (mode == dedicatedInputMode);
}

void DirectInputThreadedSkelmorModule::DedicatedAudioBlock (int32_t rate, const float* const* channelData,
                                                            int32_t channelCount, int32_t sampleCount)
{
    if (! dedicatedActive.load() || rate != runningRate)
        return;

    const int32_t n = std::clamp (channelCount, 0, TrackerInputFrame::maxChannels);
    const auto g = (uint32_t) generation.load();
    // Samples gathered under another channel count or generation must not share a frame with new
    // ones, so the partial frame is dropped.
    if ((uint32_t) n != deviceFrame.kind || g != deviceFrame.generation)
        deviceFill = 0;
    deviceFrame.kind = (uint32_t) n;
    deviceFrame.generation = g;

    for (int32_t offset = 0; offset < sampleCount;)
    {
        // Device blocks need not be multiples of 128: 192 samples give one full frame and leave
        // 64, and the next 192 complete that frame and fill another.
        const int32_t piece = std::min (inputFrameLength - deviceFill, sampleCount - offset);
        for (int32_t c = 0; c < n; ++c)
        {
            float* destination = deviceFrame.samples[c] + deviceFill;
            const float* source = channelData != nullptr ? channelData[c] : nullptr;
            if (source != nullptr)
                std::copy (source + offset, source + offset + piece, destination);
            else
                std::fill (destination, destination + piece, 0.0f);
        }

        offset += piece;
        deviceFill += piece;
        if (deviceFill == inputFrameLength)
        {
            deviceFrame.tag = GetInputLayoutTag();
            AnalyseAndPublish (deviceFrame);
            deviceFill = 0;
        }
    }
}

void DirectInputThreadedSkelmorModule::ReadInputFrame (const TrackerInputFrame& in, TrackerInputFrame& out)
{
    if (queue == nullptr)
    {
        out = in;
        return;
    }

    const auto kind = (int32_t) std::min<uint32_t> (in.kind, TrackerInputFrame::maxChannels);
    const float* inputs[TrackerInputFrame::maxChannels];
    for (int32_t c = 0; c < TrackerInputFrame::maxChannels; ++c)
        inputs[c] = c < kind ? in.samples[c] : silence;

    out.kind = (uint32_t) channels;
    const int32_t outChannels = std::min (channels, TrackerInputFrame::maxChannels);
    auto& channelQueue = *queue;

    // The queue sums or pads the input to `channels`. It must then hold exactly one frame per
    // channel, 1024 samples for eight channels; another amount means leftovers, which would shift
    // the channels against each other.
    if (QueueDedicatedInput (inputs, kind, inputFrameLength, channelQueue)
        && channelQueue.GetInputReady() == channels * inputFrameLength)
    {
        for (int32_t c = 0; c < outChannels; ++c)
            if (! channelQueue.ReadInput (out.samples[c], inputFrameLength))
                std::fill (out.samples[c], out.samples[c] + inputFrameLength, 0.0f);
        return;
    }

    for (int32_t c = 0; c < outChannels; ++c)
        std::fill (out.samples[c], out.samples[c] + inputFrameLength, 0.0f);

    float scratch[inputFrameLength];
    // Drains what is left so the next frame starts with an empty queue; the break ends the loop
    // when a read fails.
    while (const int32_t ready = channelQueue.GetInputReady())
        if (! channelQueue.ReadInput (scratch, std::min (ready, inputFrameLength)))
            break;
}

bool DirectInputThreadedSkelmorModule::IsNonRealtime()
{
    return engine->IsNonRealtime();
}
