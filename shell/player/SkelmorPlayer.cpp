/*
 * Runs the rack one block at a time and carries edits from other threads over to the audio thread.
 * Process copies the input, installs a prepared plugin, applies published knob records, runs the
 * tracker slot, merges its voices into the note frame and calls the output stage. A knob edit
 * travels from a table's uiSide through publishedSources and the changedSources bits to the
 * audioSide, where links are rebased. Process only tries its own locks and puts a step off, or
 * plays silence, when one is busy, so edits must stay valid until a later block takes them.
 */
#include "shell/player/SkelmorPlayer.h"

#include "shell/engine/SkelmorEngine.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <type_traits>

// Records are copied with memcpy and compared with memcmp, which is only defined for trivially
// copyable types.
static_assert (std::is_trivially_copyable_v<ModulationSource>);

namespace
{
    constexpr int32_t copyCount = 128;

    // Whole seconds and the remainder are converted apart, both rounding down: 2345678
    // microseconds give 2000 + 345 = 2345.
    int64_t WallClockMilliseconds()
    {
        using namespace std::chrono;
        const auto micros = duration_cast<microseconds> (system_clock::now().time_since_epoch()).count();
        return micros / 1000000 * 1000 + micros % 1000000 / 1000;
    }

    // The division is done in double, as float would lose digits of a large tick count. At
    // 10000000 ticks per second, 25000 ticks give 2.5.
    float TicksToMilliseconds (int64_t ticks)
    {
        return (float) ((double) ticks / (double) juce::Time::getHighResolutionTicksPerSecond() * 1000.0);
    }

    // A value that is not finite keeps the voice's newest one.
    float Finite (float value, float fallback) { return std::isfinite (value) ? value : fallback; }

    // Adds one entry to the pitch, pressure and brightness histories and overwrites the harmonics.
    // Key, strike and string keep what the voice started with, and the tracker's aux history is
    // not taken over.
    void UpdateFromTracker (SkelmorFrame::Voice& voice, const SkelmorFrame::Voice& tracked)
    {
        voice.inputPitch = Finite (tracked.inputPitch, voice.inputPitch);
        PushHistory (voice.pitch, voice.pitchHead,
                     std::clamp (Finite (tracked.NewestPitch(), voice.NewestPitch()), 1.0f, 127.0f));
        PushHistory (voice.pressure, voice.pressureHead,
                     std::clamp (Finite (tracked.NewestPressure(), voice.NewestPressure()), 1.0f, 1000.0f));
        PushHistory (voice.brightness, voice.brightnessHead, Finite (tracked.NewestBrightness(), voice.NewestBrightness()));
        std::copy (std::begin (tracked.harmonics), std::end (tracked.harmonics), std::begin (voice.harmonics));
    }

    // The count is clamped so that a bad one cannot lead the search past the array. The first
    // match wins, and an unknown nid gives null.
    const SkelmorFrame::Voice* FindVoice (const SkelmorFrame& frame, int32_t nid)
    {
        const int32_t n = std::clamp (frame.count, 0, SkelmorFrame::voiceCapacity);
        for (int32_t i = 0; i < n; ++i)
            if (frame.voices[i].nid == nid)
                return &frame.voices[i];
        return nullptr;
    }

    // An exponential ramp that rises from 0.0001 (-80 dB) by the same factor per sample and would
    // reach 1 at sample n. With n = 4 the factor is 10 and the gains are 0.0001, 0.001, 0.01 and
    // 0.1.
    void FadeIn (float* samples, int32_t n)
    {
        if (n <= 0)
            return;
        const double step = std::exp (std::log (10000.0) / n);
        double gain = 0.0001;
        for (int32_t i = 0; i < n; ++i)
        {
            samples[i] = (float) (samples[i] * gain);
            gain *= step;
        }
    }

    // Whether two records are wired differently, leaving plain values aside. A target counts only
    // in a Cable, so a leftover pointer in another kind is no difference. The answer decides
    // whether sourceRevision rises.
    bool LinksDiffer (const ModulationSource& a, const ModulationSource& b)
    {
        const auto* targetA = a.kind == ModulationSource::Cable ? a.target : nullptr;
        const auto* targetB = b.kind == ModulationSource::Cable ? b.target : nullptr;
        return targetA != targetB || ! std::equal (std::begin (a.inputs), std::end (a.inputs), std::begin (b.inputs));
    }
}

SkelmorPlayer::SkelmorPlayer (SkelmorEngine& owner, ModuleAPI* api) : moduleApi (api), playerEngine (&owner)
{
    static constexpr int32_t defaultTuning[6] = { 40, 45, 50, 55, 59, 64 };
    for (size_t i = 0; i < stringTuning.size(); ++i)
        stringTuning[i].store (defaultTuning[i]);
    for (auto& time : slotTime)
        time.store (0.0f);

    inputCopy.count = copyCount;
    for (int32_t slot = 0; slot < slotCount; ++slot)
    {
        managers[(size_t) slot].engine = &owner;
        // The shared pointer owns the table, while the atomic raw pointer lets other threads reach
        // it without a lock. Publishing the fresh set at once means the first comparison in
        // PublishSources finds nothing changed.
        sourceTables[(size_t) slot] = std::make_shared<SlotSourceTable>();
        sourceTablePointers[(size_t) slot].store (sourceTables[(size_t) slot].get());
        PublishSet (slot, sourceTables[(size_t) slot]->uiSide);
    }
    // The root is not made by InsertChild, so it gets the same room for 8 children here.
    layoutRoot.children.reserve (8);

    // The output block's planes are made here, so the audio thread only ever writes into them.
    outputBlock.count = copyCount;
    outputBlock.GetMono();
    outputBlock.GetStereo();
    outputBlock.EightChannelPlane();
    outputBlock.layout = AudioBlock::none;

    engine = &owner;
    // Registration comes last, when the tables and planes that a callback may use exist.
    owner.AddObserver (this);
}

SkelmorPlayer::~SkelmorPlayer()
{
    playerEngine->Notify ("Destroying Plugin Managers");
    // The engine must stop calling this observer before its members are destroyed.
    if (engine != nullptr)
        engine->RemoveObserver (this);
    engine = nullptr;
}

// The rate passed in is ignored and the engine's processingSampleRate is used, so a deferred call
// works with the rate that holds when it finally runs.
void SkelmorPlayer::Prepare (int)
{
    // Rack edits and rate reloads call this holding the audio mutex already. The host's prepare does not, and must
    // not wait for it: a patch loader holds it while it waits for the message thread, which may be the host's. So
    // it only tries, and a busy rack leaves the prepare to PrepareIfDeferred.
    std::unique_lock audioLock (audioMutex, std::try_to_lock);
    if (! audioLock.owns_lock())
    {
        prepareDeferred.store (true);
        return;
    }
    // Cleared before the work rather than after it: a thread that finds the rack busy meanwhile
    // sets the flag again, and that request is kept.
    prepareDeferred.store (false);

    // Keeps Suspend and ServiceSampleGuards away from the processors until the preparation is
    // over.
    const std::scoped_lock lock (prepareMutex);
    const int32_t rate = playerEngine->processingSampleRate.load();
    for (auto& manager : managers)
        if (auto processor = manager.GetProcessor())
        {
            // A processor that was never prepared is prepared here, off the audio thread.
            if (processor->prepared.load())
                processor->Prepare (rate);
            else
                processor->PrepareModule (rate, SkelmorEngine::blockSize);
        }
    sampleRate = rate;

    // The audio thread skips its blocks meanwhile, so the stage can rebuild its pitch shifters.
    const std::scoped_lock stageLock (nextStageMutex);
    if (outputStage != nullptr)
        outputStage->Prepare ((double) rate);
    // A stage the audio thread has not yet picked up was prepared at the earlier rate, or not at
    // all if the rate was still 0.
    if (nextOutputStage != nullptr)
        nextOutputStage->Prepare ((double) rate);
}

// If the audio mutex is still busy, Prepare sets the flag again, so calling this repeatedly
// retries until one attempt succeeds.
void SkelmorPlayer::PrepareIfDeferred()
{
    if (prepareDeferred.load())
        Prepare (playerEngine->processingSampleRate.load());
}

void SkelmorPlayer::Suspend()
{
    const std::scoped_lock lock (prepareMutex);
    for (auto& manager : managers)
        if (auto processor = manager.GetProcessor())
            processor->Suspend();
}

void SkelmorPlayer::SetOutputStage (std::shared_ptr<OutputProcessing> stage)
{
    // What the audio thread let go of is released here, after the lock, never on the audio thread. The stage is
    // prepared here too: preparing builds its pitch shifters, which the audio thread must not.
    std::shared_ptr<OutputProcessing> released;
    // With no rate known yet the stage goes in unprepared, and the next Prepare that gets through
    // catches up.
    if (const int32_t rate = playerEngine->processingSampleRate.load(); stage != nullptr && rate > 0)
        stage->Prepare ((double) rate);
    std::unique_lock lock (nextStageMutex);
    released = std::move (retiredOutputStage);
    // Afterwards stage holds a waiting stage that the audio thread never took, if there was one,
    // and it is let go when the call ends. Passing null withdraws such a waiting stage but leaves
    // the running one in place, since Process only swaps in a stage that is not null.
    std::swap (nextOutputStage, stage);
    lock.unlock();
}

// Times add up over the blocks until TakeSlotTime reads and zeroes the sum in one atomic step, so
// no block is lost or counted twice.
void SkelmorPlayer::AddSlotTime (int32_t slot, float milliseconds)
{
    if (slot >= 0 && slot < slotCount)
        slotTime[(size_t) slot].fetch_add (milliseconds);
}

void SkelmorPlayer::ServiceSampleGuards()
{
    // Starting a processor over prepares it: never beside another preparation, and the pump never waits for one.
    const std::unique_lock lock (prepareMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return;
    for (auto& manager : managers)
        manager.ServiceSampleGuard (moduleApi);
}

void SkelmorPlayer::ShutdownSlots()
{
    // Every processor is told first, so that their threads wind down side by side.
    for (auto& manager : managers)
        if (auto processor = manager.GetProcessor())
            processor->Shutdown();
    // Waiting in a second loop takes about as long as the slowest slot needs instead of the sum of
    // them all.
    for (auto& manager : managers)
        if (auto processor = manager.GetProcessor())
            processor->AwaitShutdown();
}

// The caller shares ownership, so the processor outlives its replacement in the slot for as long
// as the caller keeps the pointer. An index out of range gives null, as an empty slot does.
std::shared_ptr<VSTHostProcessor> SkelmorPlayer::GetSlotProcessor (int32_t slot) const
{
    if (slot < 0 || slot >= slotCount)
        return nullptr;
    return managers[(size_t) slot].GetProcessor();
}

void SkelmorPlayer::SetSlotProcessor (int32_t slot, std::shared_ptr<VSTHostProcessor> processor)
{
    // The knob records are marked before the processor goes in, so they are already waiting when
    // the audio thread first meets it. Emptying a slot publishes nothing.
    if (processor != nullptr)
        PublishWholeSlot (slot);
    managers[(size_t) slot].SetProcessor (std::move (processor));
}

// A module built into a slot may have written its audio-side set itself, and what it then loaded can equal the
// published record byte for byte (a knob loaded at 1.0 is the default record): its whole set goes over once.
void SkelmorPlayer::PublishWholeSlot (int32_t slot)
{
    const std::scoped_lock playerLock (playerMutex);
    const std::scoped_lock editLock (sourceEditMutex);
    const std::scoped_lock sourceLock (sourceMutex);
    const auto* table = sourceTablePointers[(size_t) slot].load();
    if (table == nullptr)
        return;
    // The links must be compared before PublishSet overwrites the old records. However many
    // differ, sourceRevision rises by one here, whereas PublishSources raises it for each such
    // record.
    const auto& published = publishedSources[(size_t) slot];
    for (int32_t j = 0; j < SlotSourceTable::sourceCount; ++j)
        if (LinksDiffer (table->uiSide[j], published[(size_t) j]))
        {
            ++sourceRevision;
            break;
        }
    PublishSet (slot, table->uiSide);
    MarkAllChanged (slot);
}

bool SkelmorPlayer::TryResetHostStream()
{
    const std::unique_lock playerLock (playerMutex, std::try_to_lock);
    if (! playerLock.owns_lock())
        return false;
    const std::unique_lock audioLock (audioMutex, std::try_to_lock);
    if (! audioLock.owns_lock())
        return false;

    std::fill (std::begin (inputCopy.samples), std::end (inputCopy.samples), 0.0f);
    noteFrame.Reset();
    for (auto& manager : managers)
        manager.ResetHostStream();
    return true;
}

// Slots adding 0, 256 and 128 frames give 256, and an empty rack gives 0.
int SkelmorPlayer::GetAddedLatency() const
{
    int latency = 0;
    for (int32_t slot = 0; slot < slotCount; ++slot)
        if (const auto processor = GetSlotProcessor (slot))
            latency = std::max (latency, processor->GetAddedLatency());
    return latency;
}

// Returns 0 only when the rate or a block size is refused, and then touches nothing. A block
// silenced because another thread holds the rack still returns 1.
int32_t SkelmorPlayer::Process (AudioBlock& input, StereoBuffer& output, int32_t program,
                                const ControlChanges& controllers, juce::AudioPlayHead* playHead, float songPosition,
                                int32_t blockIndex, int32_t rate, int64_t, int64_t, int32_t)
{
    if (rate < 44100 || rate > 48000 || input.count > AudioBlock::maxSamples || output.count > AudioBlock::maxSamples)
        return 0;

    std::unique_lock audioLock (audioMutex, std::try_to_lock);
    if (! audioLock.owns_lock())
    {
        std::fill (std::begin (output.left), std::end (output.left), 0.0f);
        std::fill (std::begin (output.right), std::end (output.right), 0.0f);
        return 1;
    }

    InstallPreparedPlugin (true);
    // Taken before the tracker runs and before any fade, so GetInputCopy shows the input as it
    // arrived.
    CopyInputChannel (input);

    if (std::unique_lock stageLock (nextStageMutex, std::try_to_lock); stageLock.owns_lock() && nextOutputStage != nullptr)
    {
        // retiredOutputStage is empty at this point: a next stage can only come from
        // SetOutputStage, which emptied it under this same lock. The move therefore destroys no
        // stage on the audio thread.
        retiredOutputStage = std::move (outputStage);
        outputStage = std::move (nextOutputStage);
        nextOutputStage.reset();
    }

    const bool pending = changesPending.load();
    bool inStep = true;
    if (pending)
    {
        // When a publisher holds the mutex the block runs with the old knob records, and the
        // changed bits stay set for a later block.
        if (std::unique_lock sourceLock (sourceMutex, std::try_to_lock); sourceLock.owns_lock())
            ApplySourceChanges();
        else
            inStep = false;
    }
    // Counts only blocks that found no change waiting or have just applied it.
    // PublishSourcesAndWait depends on this to know that its edits have arrived.
    if (inStep)
        blockCounter.fetch_add (1);

    const int64_t startTicks = juce::Time::getHighResolutionTicks();
    // 128 frames at 48000 Hz make about 2.67 ms.
    const float msPerStep = (float) input.count / (float) rate * 1000.0f;
    trackerFrame.msPerStep = msPerStep;
    int64_t timeStamp = WallClockMilliseconds();

    if (const auto* tracked = managers[trackerSlot].Process (input, &timeStamp, rate, nullptr, &trackerFrame))
        CarryVoicesOver (*tracked);
    else
    {
        // Without a tracker frame all notes end, and the input is silenced in whichever plane its
        // layout uses, because the output stage reads that block next.
        noteFrame.count = 0;
        switch (input.layout)
        {
            case AudioBlock::mono:
                if (input.monoPlane != nullptr)
                    std::fill (std::begin (input.monoPlane->samples), std::end (input.monoPlane->samples), 0.0f);
                break;
            case AudioBlock::stereo:
                if (input.stereoPlane != nullptr)
                {
                    std::fill (std::begin (input.stereoPlane->left), std::end (input.stereoPlane->left), 0.0f);
                    std::fill (std::begin (input.stereoPlane->right), std::end (input.stereoPlane->right), 0.0f);
                }
                break;
            case AudioBlock::eightChannels:
                if (input.eightChannelPlane != nullptr)
                    input.eightChannelPlane->Reset();
                break;
            case AudioBlock::sixStrings:
                if (input.stringPlane != nullptr)
                {
                    std::memset (static_cast<void*> (input.stringPlane), 0, sizeof (StringBuffer));
                    // The memset also wiped the plane's own count, so it is put back.
                    input.stringPlane->count = input.count;
                }
                break;
            default:
                break;
        }
    }
    AddSlotTime (trackerSlot, TicksToMilliseconds (juce::Time::getHighResolutionTicks() - startTicks));

    noteFrame.msPerStep = msPerStep;
    noteFrame.playHead = playHead;
    noteFrame.program = program;
    noteFrame.controllers.clear();
    // The first change the list refuses ends the loop, and the later ones of this block are
    // dropped.
    for (const auto& [controller, value] : controllers)
        if (! noteFrame.controllers.push_back ({ controller, value }))
            break;

    // This comes after the tracker, which has thus seen the input at full level; only the output
    // stage gets the faded block.
    if (! muted.load() && faded.load())
        FadeInputIn (input);

    if (outputStage != nullptr && prepared.load())
    {
        // The block is reused each time, so the previous block's layout and stereo samples are
        // cleared before the stage writes.
        outputBlock.layout = AudioBlock::none;
        outputBlock.count = input.count;
        std::fill (std::begin (outputBlock.stereoPlane->left), std::end (outputBlock.stereoPlane->left), 0.0f);
        std::fill (std::begin (outputBlock.stereoPlane->right), std::end (outputBlock.stereoPlane->right), 0.0f);
        timeStamp = WallClockMilliseconds();
        outputStage->Process (*this, input, outputBlock, noteFrame, blockIndex, songPosition, &timeStamp, rate);
        const auto* stereo = outputBlock.GetStereo();
        std::copy (std::begin (stereo->left), std::end (stereo->left), output.left);
        std::copy (std::begin (stereo->right), std::end (stereo->right), output.right);
    }
    return 1;
}

// The copy is cleared first, so a missing plane, a channel out of range or a layout not handled
// here leaves silence. A mono input ignores the channel setting.
void SkelmorPlayer::CopyInputChannel (AudioBlock& input)
{
    std::fill (std::begin (inputCopy.samples), std::end (inputCopy.samples), 0.0f);
    const int32_t channel = inputChannel.load();
    const float* source = nullptr;
    switch (input.layout)
    {
        case AudioBlock::mono:
            if (input.monoPlane != nullptr)
                source = input.monoPlane->samples;
            break;
        case AudioBlock::stereo:
            if (input.stereoPlane != nullptr && (channel == 0 || channel == 1))
                source = channel == 0 ? input.stereoPlane->left : input.stereoPlane->right;
            break;
        case AudioBlock::eightChannels:
            if (input.eightChannelPlane != nullptr && channel >= 0 && channel < MultiChannelBuffer::channelCount)
            {
                // Channels lie in stereo pairs: channel 5 is pair 2, right side.
                const auto& pair = input.eightChannelPlane->pairs[channel / 2];
                source = channel % 2 == 0 ? pair.left : pair.right;
            }
            break;
        default:
            break;
    }
    if (source != nullptr)
        std::copy (source, source + inputCopy.count, inputCopy.samples);
}

// Works in three passes matched by nid: update the voices that go on, remove those the tracker no
// longer has, then add new ones. Removing before adding lets a new note take the place of one that
// ended in the same block.
void SkelmorPlayer::CarryVoicesOver (const SkelmorFrame& tracker)
{
    int32_t vanished[SkelmorFrame::voiceCapacity];
    int32_t vanishedCount = 0;

    // The clamp also keeps vanished from overflowing, as it has one entry per possible voice.
    noteFrame.count = std::clamp (noteFrame.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < noteFrame.count; ++i)
    {
        auto& voice = noteFrame.voices[i];
        if (const auto* tracked = FindVoice (tracker, voice.nid))
        {
            UpdateFromTracker (voice, *tracked);
            ++voice.age;
        }
        else
            vanished[vanishedCount++] = voice.nid;
    }

    if (vanishedCount > 0)
    {
        // Closes the gaps in place and keeps the order. If the second of three voices is gone, the
        // third moves from index 2 to 1 and the count becomes 2.
        int32_t kept = 0;
        for (int32_t i = 0; i < noteFrame.count; ++i)
        {
            const auto nid = noteFrame.voices[i].nid;
            if (std::find (vanished, vanished + vanishedCount, nid) != vanished + vanishedCount)
                continue;
            if (kept != i)
                noteFrame.voices[kept] = noteFrame.voices[i];
            ++kept;
        }
        noteFrame.count = kept;
    }

    const int32_t trackedCount = std::clamp (tracker.count, 0, SkelmorFrame::voiceCapacity);
    for (int32_t i = 0; i < trackedCount; ++i)
    {
        const auto& tracked = tracker.voices[i];
        // The note frame is searched afresh for each voice, so a nid the tracker lists twice is
        // added once.
        if (FindVoice (noteFrame, tracked.nid) != nullptr)
            continue;

        const float pitch = tracked.NewestPitch();
        const float pressure = tracked.NewestPressure();
        // A voice turned away here or below is not remembered, so it is tried again in the next
        // block as long as the tracker reports it. It then starts with the pressure of that moment
        // as its strike.
        if (noteFrame.count >= maxVoices || ! std::isfinite (pitch) || ! std::isfinite (pressure))
            continue;
        // Rounds to the nearest key, halves upwards: 63.5 gives 64 and 63.4 gives 63. A pitch of
        // 127.5 rounds to 128 and is refused.
        const double key = std::floor ((double) pitch + 0.5);
        const float strike = std::max (pressure, 1.0f);
        if (key < 2.0 || key > 127.0 || tracked.string < -1 || tracked.string > 5 || strike > 10000.0f)
            continue;

        auto& voice = noteFrame.voices[noteFrame.count++];
        // The place may still hold an earlier voice, whose histories must not leak into the new
        // one.
        voice = SkelmorFrame::Voice {};
        voice.age = 1;
        voice.string = tracked.string;
        voice.nid = tracked.nid;
        voice.key = (int32_t) key;
        voice.legato = false;
        voice.strike = strike;
        voice.inputPitch = 0.0f;
        // The histories start level at the rounded key and the strike, so looking back from a new
        // note shows a steady value instead of zeros. UpdateFromTracker then adds the exact
        // reading: a pitch of 63.8 follows entries of 64.
        for (int32_t entry = 1; entry <= 16; ++entry)
        {
            voice.pitch[entry] = (float) key;
            voice.pressure[entry] = strike;
            voice.brightness[entry] = 0.5f;
            voice.aux[entry] = 0.0f;
        }
        voice.pitchHead = voice.pressureHead = voice.brightnessHead = voice.auxHead = 16;
        UpdateFromTracker (voice, tracked);
    }
}

// Each plane is faded over its own count, and both stereo sides get the same ramp. Layouts other
// than these three pass unfaded.
void SkelmorPlayer::FadeInputIn (AudioBlock& input)
{
    switch (input.layout)
    {
        case AudioBlock::eightChannels:
            if (input.eightChannelPlane != nullptr)
                FadeInMultiChannelBuffer (*input.eightChannelPlane);
            break;
        case AudioBlock::stereo:
            if (auto* plane = input.stereoPlane.get())
            {
                const int32_t n = std::clamp (plane->count, 0, AudioBlock::maxSamples);
                FadeIn (plane->left, n);
                FadeIn (plane->right, n);
            }
            break;
        case AudioBlock::mono:
            if (auto* plane = input.monoPlane.get())
                FadeIn (plane->samples, std::clamp (plane->count, 0, AudioBlock::maxSamples));
            break;
        default:
            break;
    }
}

SlotSourceTable* SkelmorPlayer::GetSourceTable (int32_t slot) const
{
    if (slot < 0 || slot >= slotCount)
        return nullptr;
    // While a plugin is being prepared for this slot, the caller gets the table under
    // construction, so its knob writes stay out of the live one. The publishing methods read
    // sourceTablePointers directly and so compare the live table.
    if (const auto* preparation = CurrentPluginPreparation(); preparation != nullptr && preparation->player == this
                                                      && preparation->slot == slot)
        return preparation->newSourceTable.get();
    return sourceTablePointers[(size_t) slot].load();
}

// Byte copies, padding included, so that the byte comparison in PublishSources sees no change where there is none.
void SkelmorPlayer::PublishSet (int32_t slot, const ModulationSource* set)
{
    std::memcpy (static_cast<void*> (publishedSources[(size_t) slot].data()), set,
                 sizeof (ModulationSource) * SlotSourceTable::sourceCount);
}

// Sets no changed bit, so the audio thread takes the record only if the caller marks it as well.
void SkelmorPlayer::PublishRecord (int32_t slot, int32_t record, const ModulationSource& source)
{
    std::memcpy (static_cast<void*> (&publishedSources[(size_t) slot][(size_t) record]), &source,
                 sizeof (ModulationSource));
}

// The caller must hold sourceMutex: the bitset is not atomic, and ApplySourceChanges resets it
// under that lock.
void SkelmorPlayer::MarkAllChanged (int32_t slot)
{
    changedSources[(size_t) slot].set();
    changesPending.store (true);
}

// Turns a pointer to a uiSide record into one to the audioSide record of the same index, so
// &uiSide[3] becomes &audioSide[3]. Null means that the pointer does not belong to this table, and
// callers then look elsewhere. Addresses are compared as integers because ordering pointers into
// different arrays is unspecified.
ModulationSource* SkelmorPlayer::Rebase (ModulationSource* pointer, SlotSourceTable* table) const
{
    if (table == nullptr || pointer == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<uintptr_t> (pointer);
    const auto base = reinterpret_cast<uintptr_t> (table->uiSide);
    if (address < base || address >= base + sizeof (table->uiSide))
        return nullptr;
    return &table->audioSide[(address - base) / sizeof (ModulationSource)];
}

// Tries the slots in turn. A pointer that lies in no uiSide comes back unchanged.
ModulationSource* SkelmorPlayer::RebaseAnywhere (ModulationSource* pointer) const
{
    for (int32_t slot = 0; slot < slotCount; ++slot)
        if (auto* rebased = Rebase (pointer, GetSourceTable (slot)))
            return rebased;
    return pointer;
}

// Copies the whole record first and then redirects its links, so that the audio thread follows
// them to audio-side records rather than to ones being edited.
void SkelmorPlayer::CopySourceToAudioSide (ModulationSource& destination, const ModulationSource& source, int32_t slot)
{
    destination = source;

    if (source.kind == ModulationSource::Cable && source.target != nullptr)
    {
        // cableHost is tried first to spare a search through all tables; if it is out of range or
        // does not fit the pointer, the search decides.
        const int32_t targetSlot = source.cableHost;
        ModulationSource* rebased = nullptr;
        if (targetSlot >= 0 && targetSlot < slotCount)
            rebased = Rebase (source.target, GetSourceTable (targetSlot));
        destination.target = rebased != nullptr ? rebased : RebaseAnywhere (source.target);
    }

    for (int32_t i = 0; i < ModulationSource::inputCount; ++i)
    {
        auto* link = source.inputs[i];
        if (link == nullptr)
            continue;
        ModulationSource* rebased = nullptr;
        // Inputs are looked for in the record's own slot first. Null inputs were skipped above and
        // stay null from the copy.
        if (slot >= 0 && slot < slotCount)
            rebased = Rebase (link, GetSourceTable (slot));
        destination.inputs[i] = rebased != nullptr ? rebased : RebaseAnywhere (link);
    }
}

// The caller holds sourceMutex. Records come from publishedSources and not from uiSide, so an edit
// still being made is not picked up half done.
void SkelmorPlayer::ApplySourceChanges()
{
    for (int32_t slot = 0; slot < slotCount; ++slot)
    {
        auto& changed = changedSources[(size_t) slot];
        if (changed.none())
            continue;
        if (auto* table = GetSourceTable (slot))
            for (int32_t j = 0; j < SlotSourceTable::sourceCount; ++j)
                if (changed.test ((size_t) j))
                    CopySourceToAudioSide (table->audioSide[j], publishedSources[(size_t) slot][(size_t) j], slot);
        changed.reset();
    }
    // Cleared under the same lock that publishers hold when they set it, so no change can slip in
    // between and be forgotten.
    changesPending.store (false);
}

void SkelmorPlayer::PublishSources()
{
    // Giving up loses nothing: the edits still differ from the published copy, and the next call
    // finds them.
    std::unique_lock playerLock (playerMutex, std::try_to_lock);
    if (! playerLock.owns_lock())
        return;
    const std::scoped_lock editLock (sourceEditMutex);

    const auto differs = [this] (int32_t slot) {
        const auto* table = sourceTablePointers[(size_t) slot].load();
        return table != nullptr
            && std::memcmp (table->uiSide, publishedSources[(size_t) slot].data(), sizeof (table->uiSide)) != 0;
    };

    // The first difference is looked for without sourceMutex, so the usual call with nothing to
    // publish does not make the audio thread's try-lock fail.
    int32_t first = 0;
    while (first < slotCount && ! differs (first))
        ++first;
    if (first == slotCount)
        return;

    const std::scoped_lock sourceLock (sourceMutex);
    for (int32_t slot = first; slot < slotCount; ++slot)
    {
        if (! differs (slot))
            continue;
        const auto* table = sourceTablePointers[(size_t) slot].load();
        auto& published = publishedSources[(size_t) slot];
        for (int32_t j = 0; j < SlotSourceTable::sourceCount; ++j)
        {
            if (std::memcmp (&table->uiSide[j], &published[(size_t) j], sizeof (ModulationSource)) == 0)
                continue;
            changedSources[(size_t) slot].set ((size_t) j);
            // Only rewiring raises the revision; a knob that merely changes its value is marked
            // for copying but leaves sourceRevision alone.
            if (LinksDiffer (table->uiSide[j], published[(size_t) j]))
                ++sourceRevision;
        }
        PublishSet (slot, table->uiSide);
        changesPending.store (true);
    }
}

// Waits at least 10 ms, then makes up to 10 further checks 1 ms apart. It returns even if the
// counter stands still, for example when no audio is running, so returning does not prove that the
// edits were applied.
void SkelmorPlayer::PublishSourcesAndWait()
{
    PublishSources();
    std::this_thread::sleep_for (std::chrono::milliseconds (10));
    const int32_t start = blockCounter.load();
    // Two steps are needed, because the first may come from a block that was already under way.
    // The unsigned difference survives the counter's wrap: from 2147483647, two steps lead to
    // -2147483647, and the difference is still 2.
    const auto movedOn = [&] { return (uint32_t) blockCounter.load() - (uint32_t) start > 1; };
    for (int i = 0; i < 10 && ! movedOn(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
