/*
 * Turns blocks of 128 samples into detected notes, analysing on the host's thread, on a worker, or
 * on a dedicated device's thread. In worker mode Process queues input in inputRing, RunWorker
 * analyses it and publishes to outputRing, and a later Process merges the results into
 * outputFrame; device frames enter at AnalyseAndPublish. Starting, stopping and Process itself
 * hold configMutex. The generation counter ties frames to one stretch of the stream: raising it
 * makes everything still under way stale, so results from before a reset are dropped instead of
 * delivered.
 */
#include "modules/framework/tracker/ThreadedSkelmorModule.h"

#include "common/SkelmorQueue.h"
#include "ui/render/Texture.h"
#include "ui/views/Style.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

std::atomic<bool> ThreadedSkelmorModule::forceNormalPriorityWorker { false };

namespace
{
    constexpr int32_t frameLength = TrackerInputFrame::frameLength;

    // Channel i of a block's layout, or null when the layout has no such channel.
    float* BlockChannel (AudioBlock& block, int32_t channel)
    {
        switch (block.layout)
        {
            case AudioBlock::mono:
                return channel == 0 && block.monoPlane != nullptr ? block.monoPlane->samples : nullptr;
            case AudioBlock::stereo:
                if (block.stereoPlane == nullptr || channel > 1)
                    return nullptr;
                return channel == 0 ? block.stereoPlane->left : block.stereoPlane->right;
            case AudioBlock::eightChannels:
            {
                if (block.eightChannelPlane == nullptr || channel > 7)
                    return nullptr;
                // Channels are stored as left and right pairs, so channel 5 is pairs[2].right.
                auto& pair = block.eightChannelPlane->pairs[channel / 2];
                return channel % 2 == 0 ? pair.left : pair.right;
            }
            default:
                return nullptr;
        }
    }

    // A sixStrings block counts as one channel although BlockChannel gives null for it, so loops
    // over a host block have to test the pointer.
    int32_t LayoutChannels (const AudioBlock& block)
    {
        return block.layout == AudioBlock::sixStrings ? 1 : AudioBlock::ChannelCount (block.layout);
    }
}

uint64_t ThreadedSkelmorModule::WorkInterval::Now()
{
    return (uint64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

ThreadedSkelmorModule::ThreadedSkelmorModule (ModuleAPI& moduleApi, int32_t channelsWanted, bool worker)
    : SkelmorModule (moduleApi),
      juce::Thread ("Skelmor tracker"),
      channels (channelsWanted),
      useWorker (worker),
      pendingFrames (std::make_unique<SkelmorFrame[]> (pendingCapacity))
{
    for (auto* block : { &hopBlock128, &hopBlock256 })
        for (const int32_t n : { 1, 2, 8 })
            block->SetChannelCount (n);

    DrawModeLabels();
    modeLabel.store (modeLabels[0]);
}

ThreadedSkelmorModule::~ThreadedSkelmorModule()
{
    {
        const std::scoped_lock lock (configMutex);
        StopWorker();
    }
    // After the worker has stopped: a failure it reports while stopping must not leave an update pending.
    cancelPendingUpdate();
}

void ThreadedSkelmorModule::DrawModeLabels()
{
    const Style* style = GetStyle();
    const float v = style != nullptr ? style->textLevel : 0.85f;
    // The level is limited to 0..1 and used for red, green and blue alike: the default 0.85 gives
    // 217, which makes 0xffd9d9d9.
    const auto g = (uint32_t) (v < 0.0f ? 0 : std::lround (255.0f * std::min (1.0f, v)));
    const uint32_t grey = 0xff000000u | (g << 16) | (g << 8) | g;

    const char* texts[] = { "In-thread", juce::JUCEApplicationBase::isStandaloneApp() ? "" : "Input from DAW",
                            "Dedicated input" };
    for (size_t i = 0; i < modeLabels.size(); ++i)
    {
        auto* texture = api->CreateTexture (1);
        modeLabels[i] = texture;
        if (texture == nullptr)
            continue;
        texture->SetColour (grey);
        texture->DrawText (texts[i], 3, 1, 0.0f, 0.0f, 1.0f, 1.0f);
    }
}

void ThreadedSkelmorModule::Prepare (bool, int32_t sampleRate, int32_t blockSize)
{
    const std::scoped_lock lock (configMutex);
    // A rate of 0 marks the tracker as unprepared: StartWorker then releases the analysis and
    // stays stopped, and Process returns null.
    preparedRate = blockSize == 128 && ! stopped.load() ? sampleRate : 0;
    StartWorker (useWorker ? workerMode : inThreadMode, preparedRate);
}

void ThreadedSkelmorModule::Shutdown()
{
    SkelmorModule::Shutdown();
    const std::scoped_lock lock (configMutex);
    StopWorker();
    preparedRate = 0;
}

void ThreadedSkelmorModule::ObserveFrame (SkelmorFrame*)
{
    observedGeneration = hostGeneration;
}

// Raises the generation only. The next Process clears the held notes, AnalyseStep resets the
// analysis at the first frame carrying the new number, and frames queued before are dropped.
void ThreadedSkelmorModule::ResetHostStream()
{
    generation.fetch_add (1);
}

void ThreadedSkelmorModule::RequestReconfigure()
{
    generation.fetch_add (1);
}

// The caller holds configMutex. The old worker is stopped first, so Configure never runs beside
// its analysis.
void ThreadedSkelmorModule::StartWorker (int32_t newMode, int32_t rate)
{
    StopWorker();

    if (preparedRate <= 0)
    {
        ReleaseAnalysis();
        return;
    }

    runningRate = rate;
    workerFailed.store (false);
    // StopWorker has just raised the generation; taking over the new value keeps the first frame
    // from resetting an analysis that was configured a moment ago.
    configuredGeneration = generation.load();
    Configure (rate);
    mode = newMode;

    if (newMode == workerMode)
    {
        workInterval = std::make_unique<WorkInterval>();
        // The length of 128 samples in nanoseconds: 1.28e11 / 48000 is about 2.67 million, or 2.67
        // ms.
        workInterval->intervalTicks = rate > 0 ? (uint64_t) (1.28e11 / rate) : 0;

        // Real-time rights are often missing (containers, CI): a normal-priority worker still keeps the analysis
        // off the host thread.
        bool started = ! forceNormalPriorityWorker.load() && startRealtimeThread ({ 5, 0 });
        if (! started)
            started = startThread (juce::Thread::Priority::normal);
        if (! started)
        {
            mode = inThreadMode;
            workInterval.reset();
            juce::Logger::writeToLog ("Tracker worker could not start. Using the host audio thread.");
        }
    }

    modeLabel.store (modeLabels[(size_t) std::clamp (mode, 1, 3) - 1]);
}

// The caller holds configMutex, so analysis code that the worker runs must not lock it, or the
// wait below would never end.
void ThreadedSkelmorModule::StopWorker()
{
    if (isThreadRunning())
    {
        // The exit flag goes up before the semaphore is released: a worker asleep in acquire
        // wakes, finds the flag and leaves its loop. The rings are cleared only after the thread
        // has ended, since it reads and writes them.
        signalThreadShouldExit();
        workReady.release();
        while (isThreadRunning())
            juce::Thread::sleep (2);
    }

    workInterval.reset();
    mode = stoppedMode;
    lastBlockOffline = false;
    runningRate = 0;
    inputRing.Clear();
    outputRing.Clear();
    pendingCount = 0;
    inputOverflow.store (false);
    resync.store (false);
    hopFill = 0;
    generation.fetch_add (1);
    countdown.store (0);
}

// Collects 128-sample frames into a hop and analyses it once full. With a hop of 256 the first
// frame returns null with hopComplete false, and the second runs the analysis. Null with
// hopComplete true means that the hop held no notes, which callers must keep apart from "not ready
// yet".
SkelmorFrame* ThreadedSkelmorModule::AnalyseStep (const TrackerInputFrame& in, bool& hopComplete)
{
    if ((int32_t) in.generation != configuredGeneration)
    {
        hopFill = 0;
        ResetAnalysis();
        configuredGeneration = (int32_t) in.generation;
    }

    const int32_t h = GetHopSize();
    if (h != 128 && h != 256)
    {
        hopFill = 0;
        hopComplete = true;
        return nullptr;
    }

    AudioBlock& hop = h == 128 ? hopBlock128 : hopBlock256;
    const auto kind = (int32_t) std::min<uint32_t> (in.kind, TrackerInputFrame::maxChannels);
    // With channels 0 the hop follows the input: up to two channels stay as they are, and three or
    // more use the eight-channel layout.
    const int32_t want = channels != 0 ? channels : (kind < 3 ? kind : 8);

    // A half-filled hop of another size or layout cannot be continued, so filling starts again
    // from 0.
    if (h != hopSize || kind != hopInputKind || LayoutChannels (hop) != want)
    {
        hopSize = h;
        hopFill = 0;
        hopInputKind = kind;
        hop.SetChannelCount (want);
    }

    if (channels == 1 && kind >= 2)
    {
        float* mix = BlockChannel (hop, 0) + hopFill;
        std::copy (in.samples[0], in.samples[0] + frameLength, mix);
        // Sums at most the first six channels without scaling: two channels at 0.5 give 1.0, and
        // channels 6 and 7 of an eight-channel input are left out.
        for (int32_t c = 1; c < std::min (kind, 6); ++c)
            juce::FloatVectorOperations::add (mix, in.samples[c], frameLength);
    }
    else
    {
        const int32_t blockChannels = LayoutChannels (hop);
        for (int32_t c = 0; c < blockChannels; ++c)
        {
            float* destination = BlockChannel (hop, c) + hopFill;
            if (c < kind)
                std::copy (in.samples[c], in.samples[c] + frameLength, destination);
            else
                std::fill (destination, destination + frameLength, 0.0f);
        }
    }

    hopFill += frameLength;
    hopComplete = hopFill == hopSize;
    if (! hopComplete)
        return nullptr;

    hopFill = 0;
    return h == 128 ? AnalyseHop128 (hop) : AnalyseHop256 (hop);
}

// Runs on the worker, which holds inputMutex, or on the device's thread. A frame of an old
// generation is dropped without a slot. One with an outdated layout tag is not analysed but still
// takes a slot, with hopComplete false, so its audio keeps its place in the sequence.
void ThreadedSkelmorModule::AnalyseAndPublish (const TrackerInputFrame& in)
{
    if ((int32_t) in.generation != generation.load())
        return;

    SkelmorFrame* result = nullptr;
    bool hopComplete = false;
    if (in.tag == GetInputLayoutTag())
        result = AnalyseStep (in, hopComplete);
    else
        hopFill = 0;

    if (! outputRing.AcceptsWrite())
    {
        // The result is lost when the ring is full. The host thread owns the reading end, so it is
        // asked to empty the ring and start afresh.
        resync.store (true);
        return;
    }

    auto& slot = outputRing.WritePlace();
    // Only in this case does Process replace the host's audio with the device's, so the other
    // cases leave slot.audio unfilled.
    if (mode == dedicatedInputMode && runningRate == preparedRate)
        ReadInputFrame (in, slot.audio);
    slot.tag = in.tag;
    slot.generation = in.generation;
    slot.hopComplete = hopComplete;
    if (result != nullptr)
        slot.frame = *result;
    else if (hopComplete)
        slot.frame.Reset();
    outputRing.Publish();
}

// Handles one frame per pass, so the exit flag is seen between frames. inputMutex is held during
// the analysis, which lets Process wait for the current frame before it takes the analysis over
// for an offline render.
void ThreadedSkelmorModule::RunWorker()
{
    while (! threadShouldExit())
    {
        bool processed = false;

        if (inputRing.Used() > 0 || inputOverflow.load())
        {
            const std::scoped_lock lock (inputMutex);

            if (inputOverflow.exchange (false))
            {
                inputRing.DiscardAll();
                hopFill = 0;
                resync.store (true);
            }

            if (inputRing.Used() > 0)
            {
                auto& slot = inputRing.At (0);
                try
                {
                    AnalyseAndPublish (slot.frame);
                }
                catch (const std::exception& e)
                {
                    FailWorker (e.what());
                    return;
                }
                catch (...)
                {
                    FailWorker ("unknown error");
                    return;
                }
                // The slot is given back only after the analysis, as the host could otherwise
                // write over the frame being read.
                inputRing.Advance (1);
                processed = true;
            }
        }

        if (! processed)
        {
            WorkerIdle();
            workReady.acquire();
        }
    }
}

// The text is stored before the flag, because handleAsyncUpdate reads it once it sees the flag.
// The async update moves the logging off the worker, which ends after this call; Process returns
// empty frames until StartWorker clears the flag.
void ThreadedSkelmorModule::FailWorker (std::string what)
{
    failure = std::move (what);
    workerFailed.store (true);
    triggerAsyncUpdate();
}

void ThreadedSkelmorModule::handleAsyncUpdate()
{
    if (workerFailed.load())
        api->Log ("Tracker analysis failed and the tracker went silent: " + failure, true);
}

// Writes one channel after the other: all samples of channel 0, then channel 1, in pieces of up to
// 128. Absent inputs become zeros, and a one-channel queue gets the sum of up to six inputs. The
// target has to be a JuceSkelmorQueue, as the cast does not check it. After a failed write,
// earlier pieces remain queued, so the caller has to drain them.
bool ThreadedSkelmorModule::QueueDedicatedInput (const float* const* inputs, int32_t inputCount, int32_t sampleCount,
                                                 SkelmorQueue& target)
{
    if (sampleCount <= 0)
        return false;

    const int32_t queueChannels = static_cast<const JuceSkelmorQueue&> (target).channelCount;
    // Everything must fit before the first write: 128 samples for eight channels need 1024 free
    // places.
    if (queueChannels <= 0 || sampleCount > target.GetInputFree() / queueChannels)
        return false;

    float chunk[frameLength];
    for (int32_t c = 0; c < queueChannels; ++c)
    {
        for (int32_t offset = 0; offset < sampleCount; offset += frameLength)
        {
            const int32_t n = std::min (frameLength, sampleCount - offset);
            std::fill (chunk, chunk + n, 0.0f);

            if (queueChannels == 1 && inputCount >= 2)
            {
                for (int32_t i = 0; i < std::min (inputCount, 6); ++i)
                    if (inputs != nullptr && inputs[i] != nullptr)
                        juce::FloatVectorOperations::add (chunk, inputs[i] + offset, n);
            }
            else if (c < inputCount && inputs != nullptr && inputs[c] != nullptr)
            {
                std::copy (inputs[c] + offset, inputs[c] + offset + n, chunk);
            }

            if (! target.WriteInput (chunk, n))
                return false;
        }
    }
    return true;
}

// Sets the samples and kind only; tag and generation are up to the caller. Layouts other than
// mono, stereo and eight channels leave kind 0, which AnalyseStep takes as no input channels.
void ThreadedSkelmorModule::FillFrame (AudioBlock& block, TrackerInputFrame& frame)
{
    frame.kind = 0;
    int32_t kind = 0;
    switch (block.layout)
    {
        case AudioBlock::mono: kind = 1; break;
        case AudioBlock::stereo: kind = 2; break;
        case AudioBlock::eightChannels: kind = 8; break;
        default: return;
    }

    for (int32_t c = 0; c < kind; ++c)
    {
        if (const float* source = BlockChannel (block, c))
            std::copy (source, source + frameLength, frame.samples[c]);
        else
            std::fill (frame.samples[c], frame.samples[c] + frameLength, 0.0f);
    }
    frame.kind = (uint32_t) kind;
}

// Compares the sets of note ids and ignores order, pitch and level: ids 3, 7 equal 7, 3. One
// direction is enough as long as the ids within a frame are distinct.
bool ThreadedSkelmorModule::SameNotes (const SkelmorFrame& a, const SkelmorFrame& b)
{
    if (a.count != b.count)
        return false;

    const int32_t n = std::clamp (a.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < n; ++i)
    {
        bool found = false;
        for (int32_t j = 0; j < n && ! found; ++j)
            found = b.voices[j].nid == a.voices[i].nid;
        if (! found)
            return false;
    }
    return true;
}

// Carries ages over by note id. If note 5 is held at age 12 and the new frame has notes 5 and 9,
// they get 12 and 0, and Process then raises these to 13 and 1. The ages are collected first
// because the assignment overwrites the held voices.
void ThreadedSkelmorModule::Deliver (const SkelmorFrame& frame)
{
    const int32_t n = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
    const int32_t held = std::clamp (outputFrame.count, 0, SkelmorFrame::voiceCapacity);

    int32_t ages[SkelmorFrame::voiceCapacity] {};
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < held; ++j)
            if (outputFrame.voices[j].nid == frame.voices[i].nid)
            {
                ages[i] = outputFrame.voices[j].age;
                break;
            }

    outputFrame = frame;
    for (int32_t i = 0; i < n; ++i)
        outputFrame.voices[i].age = ages[i];
}

void ThreadedSkelmorModule::SilenceBlock (AudioBlock& block) const
{
    // Keeps the channel count of the audio last copied in, so a gap does not change the block's
    // layout.
    block.SetChannelCount (silentChannels);

    if (block.layout == AudioBlock::sixStrings)
    {
        if (block.stringPlane != nullptr)
        {
            const auto count = block.stringPlane->count;
            *block.stringPlane = StringBuffer {};
            block.stringPlane->count = count;
        }
        return;
    }

    for (int32_t c = 0; c < LayoutChannels (block); ++c)
        if (float* samples = BlockChannel (block, c))
            std::fill (samples, samples + frameLength, 0.0f);
}

void ThreadedSkelmorModule::CopyAudioIntoBlock (const TrackerInputFrame& audio, AudioBlock& block)
{
    const auto kind = (int32_t) std::min<uint32_t> (audio.kind, TrackerInputFrame::maxChannels);
    block.SetChannelCount (kind < 3 ? kind : 8);

    const int32_t layoutChannels = LayoutChannels (block);
    for (int32_t c = 0; c < layoutChannels; ++c)
    {
        float* destination = BlockChannel (block, c);
        if (destination == nullptr)
            continue;
        if (c < kind)
            std::copy (audio.samples[c], audio.samples[c] + frameLength, destination);
        else
            std::fill (destination, destination + frameLength, 0.0f);
    }
    silentChannels = layoutChannels;
}

// Hands out one frame per block, so a short note is not skipped when several results arrive
// together. Pending frames come first, then new ones, and only frames whose note ids differ from
// the one before are listed. Holding A and receiving A, AB, AB lists the first AB for now and the
// last AB for the next block.
void ThreadedSkelmorModule::Merge (AudioBlock& block, int32_t resultCount, bool replaceAudio)
{
    MergeList list;
    const SkelmorFrame* last = &outputFrame;

    for (int32_t i = 0; i < pendingCount; ++i)
    {
        const SkelmorFrame& pending = pendingFrames[(size_t) i];
        if (! SameNotes (pending, *last))
            list.push_back (&pending);
        last = &pending;
    }

    for (int32_t i = 0; i < resultCount; ++i)
    {
        const OutputSlot& slot = outputRing.At (i);
        if ((int32_t) slot.generation != hostGeneration)
        {
            if (replaceAudio)
                SilenceBlock (block);
            continue;
        }

        if (replaceAudio)
            CopyAudioIntoBlock (slot.audio, block);

        if (slot.hopComplete && slot.tag == hostTag)
        {
            if (! SameNotes (slot.frame, *last))
                list.push_back (&slot.frame);
            last = &slot.frame;
        }
    }

    // Nothing but stale slots or unfinished hops came in, so the current notes stay.
    if (last == &outputFrame)
        return;

    // The newest frame is added even when its notes are unchanged, so its latest values still
    // reach the output.
    if (list.empty() || list[list.size() - 1] != last)
        list.push_back (last);

    // With this many changes waiting, playing them one per block would lag too far, so only the
    // newest is kept.
    if (list.size() > ringCapacity)
    {
        list.clear();
        list.push_back (last);
        countdown.store (recoveryBlocks);
    }

    // Delivered before the loop below, which may overwrite the pending frame that list[0] points
    // to.
    Deliver (*list[0]);
    // Entries taken from the pending frames keep their order, so copying forward never overwrites one still to come.
    for (int32_t i = 1; i < list.size(); ++i)
        if (&pendingFrames[(size_t) (i - 1)] != list[i])
            pendingFrames[(size_t) (i - 1)] = *list[i];
    pendingCount = list.size() - 1;
}

SkelmorFrame* ThreadedSkelmorModule::Process (AudioBlock* block, SkelmorFrame*, bool*)
{
    const bool offline = IsNonRealtime();
    std::unique_lock lock (configMutex, std::defer_lock);
    // A prepare or a device change holds the analysis: an offline render waits until it is done, a live block goes
    // without notes.
    if (offline)
    {
        if (! offlineWait.Wait ([&lock] { return lock.try_lock(); }))
            return nullptr;
    }
    else if (! lock.try_lock())
        return nullptr;

    if (mode == stoppedMode || block == nullptr || block->count != frameLength)
        return nullptr;
    if (workerFailed.load())
    {
        outputFrame.Reset();
        return &outputFrame;
    }

    // On the first offline block the host thread takes over from the worker, so the render does
    // not depend on the worker's timing. inputMutex waits for the frame in progress, and the
    // raised generation makes older frames stale; configuredGeneration takes the same number, so
    // AnalyseStep does not reset a second time.
    if (offline && mode == workerMode && ! lastBlockOffline)
    {
        const std::scoped_lock inputLock (inputMutex);
        inputRing.DiscardAll();
        outputRing.DiscardAll();
        inputOverflow.store (false);
        resync.store (false);
        hopFill = 0;
        // The worker analysed at the prepared rate; from here the host thread analyses at it.
        ResetAnalysis();
        configuredGeneration = generation.fetch_add (1) + 1;
    }
    lastBlockOffline = offline;

    const uint32_t tag = GetInputLayoutTag();
    const int32_t g = generation.load();
    if (g != hostGeneration || tag != hostTag)
    {
        pendingCount = 0;
        outputFrame.Reset();
        hostGeneration = g;
        hostTag = tag;
        missCount = 0;
        silentChannels = channels != 0 ? channels : 1;
    }

    if (countdown.load() > 0)
        countdown.fetch_sub (1);

    if (mode == inThreadMode || (mode == workerMode && offline))
    {
        FillFrame (*block, stagingFrame);
        stagingFrame.generation = (uint32_t) g;
        bool hopComplete = false;
        if (const SkelmorFrame* result = AnalyseStep (stagingFrame, hopComplete))
            Deliver (*result);
        else if (hopComplete)
            outputFrame.Reset();
    }
    else
    {
        if (mode == workerMode)
        {
            if (inputRing.AcceptsWrite())
            {
                auto& slot = inputRing.WritePlace();
                FillFrame (*block, slot.frame);
                slot.frame.tag = tag;
                slot.frame.generation = (uint32_t) g;
                slot.queuedAt = WorkInterval::Now();
                inputRing.Publish();
            }
            else
            {
                // The worker reads the ring, so it does the discarding; the release below wakes it
                // even though nothing was queued.
                inputOverflow.store (true);
            }
            workReady.release();
        }

        if (resync.exchange (false))
        {
            outputRing.DiscardAll();
            pendingCount = 0;
            outputFrame.Reset();
            countdown.store (recoveryBlocks);
        }

        const bool replaceAudio = mode == dedicatedInputMode && runningRate == preparedRate;
        int32_t limit = pendingCapacity;
        if (replaceAudio)
        {
            // Stale device frames are skipped first. After that one device frame answers one host
            // block, which keeps the replaced audio continuous.
            const int32_t looked = std::min (outputRing.Used(), pendingCapacity);
            int32_t skip = 0;
            while (skip < looked && (int32_t) outputRing.At (skip).generation != hostGeneration)
                ++skip;
            outputRing.Advance (skip);
            limit = 1;
        }

        const int32_t n = std::min (outputRing.Used(), limit);
        if (n == 0)
        {
            if (replaceAudio)
                SilenceBlock (*block);
            // Notes survive short gaps and are cleared at the 16th empty block in a row, about 43
            // ms at 48000. The counter stops at 16, so this happens once per gap.
            if (missCount <= 15 && ++missCount == 16)
            {
                outputFrame.Reset();
                countdown.store (recoveryBlocks);
            }
        }
        else
        {
            missCount = 0;
        }

        if (n > 0 || pendingCount > 0)
            Merge (*block, n, replaceAudio);
        // Merge keeps pointers into these slots while it works, so they are released only now.
        outputRing.Advance (n);
    }

    // The duration of one 128-sample block: 128000 / 48000 is about 2.67 ms.
    outputFrame.msPerStep = 128000.0f / (float) preparedRate;
    for (int32_t i = 0; i < std::clamp (outputFrame.count, 0, SkelmorFrame::voiceCapacity); ++i)
        ++outputFrame.voices[i].age;
    if (mode != dedicatedInputMode)
        ProcessOutputAudio (*block);
    return &outputFrame;
}
