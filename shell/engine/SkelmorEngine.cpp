/*
 * Runs the engine one block at a time and carries MIDI from posting threads to the audio thread.
 * ProcessBlock moves the position, works out tempo and beat from the engine's own transport or a
 * running host, publishes them in timing, lets the single child process the block, and last
 * carries out a pending transport request. MIDI passes through a linked queue: PostMidiOutput
 * appends and frees entries under a lock, while DrainMidiOutput follows the links without one.
 * Prepare comes before the blocks, as it sizes the MIDI output buffer and restarts the block
 * counter.
 */
#include "shell/engine/SkelmorEngine.h"

#include "shell/platform/PerformanceCounterRegistry.h"

#include <algorithm>
#include <cmath>
#include <limits>

SkelmorEngine::SkelmorEngine()
{
    pluginFormats.addFormat (new juce::VST3PluginFormat());
    // An empty entry starts the queue, so the drain cursor always has an entry to rest on: the
    // last one already consumed.
    postedMidi.emplace_back();
    drainCursor.store (&postedMidi.back());
}

SkelmorEngine::~SkelmorEngine()
{
    Notify ("Shutting down SKELMOR Engine...");

    // The work is done in the condition, repeated until it reports nothing left.
    while (CollectRetiredObjects())
    {
    }

    if (platform != nullptr)
        platform->ClearObservers();

    // Stopped while the observers and children still exist, because the stop calls the observers'
    // hooks.
    StopTransport();

    {
        const std::scoped_lock lock (deviceMutex);
        ReleaseDedicatedDevice();
    }

    Notify ("Engine stopped");

    // A child may be an observer that takes itself out of the list as it goes, so the list must still exist.
    for (auto& child : children)
        child.reset();

    virtualMidiOutput.reset();

    // Observers may outlive the engine, so those that point to it lose the pointer; one that has
    // moved to another engine keeps its own.
    for (auto* observer : observers)
        if (observer->engine == this)
            observer->engine = nullptr;
    observers.clear();

    PerformanceCounterRegistry::Clear();
    platform.reset();
}

void SkelmorEngine::SetPlatform (std::unique_ptr<Platform> newPlatform)
{
    platform = std::move (newPlatform);
    if (platform != nullptr)
        platform->AddObserver (this);
}

void SkelmorEngine::AddObserver (SkelmorEngineObserver* observer)
{
    observers.add (observer);
}

void SkelmorEngine::RemoveObserver (SkelmorEngineObserver* observer)
{
    // Removes all entries of this observer, so one added twice is gone after a single call.
    observers.removeAllInstancesOf (observer);
}

void SkelmorEngine::Notify (const juce::String& text)
{
    for (auto* observer : observers)
        observer->Notify (0, text);
}

template <typename Hook>
void SkelmorEngine::TellObservers (Hook hook)
{
    for (auto* observer : observers)
        (observer->*hook)();
}

void SkelmorEngine::AddChild (std::shared_ptr<SkelmorActor> child)
{
    children.push_back (std::move (child));
}

void SkelmorEngine::ProcessBlock (AudioBlock& input, StereoBuffer& output, int programChange,
                                  const ControlChanges& controlChanges, juce::AudioPlayHead* hostPlayHead,
                                  int64_t audioFilePosition, int64_t audioFileLength, int32_t audioFileRegion,
                                  HostBlockMidi hostMidi)
{
    // The value after the increment: the first block after Prepare counts as 1, and the child is
    // given one less, 0.
    const int32_t counter = blockCounter.fetch_add (1) + 1;

    std::fill (std::begin (output.left), std::end (output.left), 0.0f);
    std::fill (std::begin (output.right), std::end (output.right), 0.0f);

    // A block of another size stays silent, and neither position nor timing moves.
    if (input.count != blockSize || output.count != blockSize)
        return;

    const double rate = (double) processingSampleRate.load();

    int64_t samplePosition = position.load();
    // Speed is in seconds of material per block, whether playing or not: 0.5 at 48000 Hz skips
    // 24000 frames, and a negative speed rewinds until it meets 0.
    if (const double speed = transportSpeed.load(); speed != 0.0 && std::isfinite (speed))
    {
        // Clamped in double first: a huge speed must not overflow the integer position.
        const double moved = std::clamp ((double) samplePosition + std::floor (speed * rate + 0.5), 0.0, 4.0e18);
        samplePosition = (int64_t) moved;
        position.store (samplePosition);
    }

    const int engineTempo = tempo.load();
    const bool enginePlaying = playing.load();

    playHead.timeInSamples = samplePosition;
    playHead.tempo = engineTempo;
    playHead.sampleRate = rate;
    playHead.playing = enginePlaying;
    playHead.recording = false;
    const double seconds = rate > 0.0 ? (double) samplePosition / rate : 0.0;
    // Beats are added up from the time passed since the last block, so a tempo change affects only
    // what follows: 24000 frames at 48000 Hz and 120 bpm add one beat. Position 0 starts the sum
    // afresh.
    const double ppq = samplePosition == 0 ? 0.0
                                           : playHead.runningPpq
                                                 + engineTempo / 60.0 * (seconds - playHead.secondsAtLastBlock);
    playHead.runningPpq = ppq;
    playHead.secondsAtLastBlock = seconds;
    playHead.info = {};
    playHead.info.setTimeInSamples (samplePosition);
    playHead.info.setTimeInSeconds (seconds);
    playHead.info.setPpqPosition (ppq);
    playHead.info.setBpm (engineTempo);
    playHead.info.setIsPlaying (enginePlaying);

    int contextTempo = engineTempo;
    double contextPpq = ppq;
    bool contextPlaying = enginePlaying;
    int32_t contextRecording = 0;
    int32_t publishedIndex = counter;
    // With an audio file the index follows the file's position instead of the block count, so a
    // position three blocks in gives 3.
    if (audioFilePosition >= 0)
        publishedIndex = (int32_t) (audioFilePosition / blockSize);

    // While playing, the clock is set four beats ahead of the position; while stopped, it runs on
    // from its last value at the current tempo. Without a valid rate it stands still.
    double beatClock = timing.beatClock.load();
    if (rate > 0.0 && contextPlaying)
        beatClock = contextPpq + 4.0;
    else if (rate > 0.0)
        beatClock += contextTempo / 60.0 * (blockSize / rate);

    // Stored for the next block; this one goes on with samplePosition.
    if (enginePlaying)
        position.store (samplePosition + blockSize);

    juce::AudioPlayHead* chosenPlayHead = &playHead;
    int numerator = 4, denominator = 4;
    bool hostFollowed = false;

    if (rate > 0.0 && hostPlayHead != nullptr)
    {
        const auto host = hostPlayHead->getPosition();
        // A host that neither plays nor records is ignored, and the engine's own play head is
        // used. Whatever a followed host leaves out keeps the engine's value.
        if (host.hasValue() && (host->getIsPlaying() || host->getIsRecording()))
        {
            hostFollowed = true;
            if (const auto signature = host->getTimeSignature(); signature.hasValue())
            {
                numerator = signature->numerator;
                denominator = signature->denominator;
            }

            chosenPlayHead = hostPlayHead;

            // The range check keeps the conversion to int within bounds; the fraction is dropped,
            // so 119.9 becomes 119.
            if (const auto bpm = host->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm >= 1.0 && *bpm < 1.0e6)
                contextTempo = (int) *bpm;

            // An estimate for hosts that give no beat position, using the tempo just taken from
            // the host: 96000 samples at 48000 Hz and 120 bpm are beat 4.
            if (const auto samples = host->getTimeInSamples(); samples.hasValue())
                contextPpq = (double) *samples / rate * contextTempo / 60.0;

            // The host's own beat position overrides the estimate, and only it moves the beat
            // clock, without the four beats of lead.
            if (const auto hostPpq = host->getPpqPosition(); hostPpq.hasValue() && std::isfinite (*hostPpq))
            {
                contextPpq = *hostPpq;
                beatClock = contextPpq;
            }

            contextPlaying = host->getIsPlaying();
            contextRecording = host->getIsRecording() ? 1 : 0;
        }
    }

    timing.tempo.store (contextTempo);
    timing.ppq.store (contextPpq);
    timing.blockCounter.store (publishedIndex);
    timing.playing.store (contextPlaying);
    timing.recording.store (contextRecording);
    // Written only when a host is followed, so the last signature stays otherwise. The clamp keeps
    // both numbers within int8_t.
    if (hostFollowed)
    {
        timing.numerator.store ((int8_t) std::clamp (numerator, 1, 127));
        timing.denominator.store ((int8_t) std::clamp (denominator, 1, 127));
    }
    timing.beatClock.store (beatClock);

    // A host may count below zero before the song starts; the song position then stays at 0, while
    // the beat clock keeps the negative value.
    const double songPosition = std::clamp (beatClock, 0.0, 1000000.0);
    timing.songPosition.store (songPosition);

    if (children.size() == 1 && rate >= 10001.0)
    {
        // Set only around the child's call, so the child can reach the host's MIDI during its
        // block and none is left for the next.
        hostBlockMidi = hostMidi;
        children.front()->Process (input, output, programChange, controlChanges, chosenPlayHead, (float) songPosition,
                                   publishedIndex - 1, (int32_t) rate, audioFilePosition, audioFileLength,
                                   audioFileRegion);
        hostBlockMidi = {};
    }

    // Taken after the child has run, so a start or stop shows from the next block on. The exchange
    // clears the request as it reads it, so it acts once.
    const int32_t request = transportRequest.exchange (0);
    if (request == 2 || request == 3)
        StopTransport();
    else if (request == 1)
        StartTransport();
}

void SkelmorEngine::Prepare (int sampleRate)
{
    midiOutput.clear();
    // Room is made here because DrainMidiOutput must not let the buffer grow.
    midiOutput.ensureSize (EngineMidi::blockOutputBytes);
    Notify ("Skelmor Engine processing " + juce::String (sampleRate));
    blockCounter.store (0);
    PrepareActors();
}

void SkelmorEngine::Suspend()
{
    Notify ("Skelmor Engine suspending " + juce::String (processingSampleRate.load()));
    blockCounter.store (-1);
    for (auto child : children)
        child->Suspend();
}

void SkelmorEngine::PrepareActors()
{
    // The actors get the stored rate, not the argument of Prepare, so processingSampleRate must be
    // set beforehand.
    const int rate = processingSampleRate.load();
    for (auto child : children)
        child->Prepare (rate);
}

void SkelmorEngine::StartTransport()
{
    // The position is reset before playing is set, so a block that sees playing does not start
    // from the old position.
    position.store (0);
    playing.store (true);
    TellObservers (&SkelmorEngineObserver::TransportStarting);
    TellObservers (&SkelmorEngineObserver::TransportStarted);
}

void SkelmorEngine::StopTransport()
{
    position.store (0);
    playing.store (false);
    TellObservers (&SkelmorEngineObserver::TransportStopping);
    TellObservers (&SkelmorEngineObserver::TransportStopped);
    // The empty path unloads the external file. This may run on the audio thread, since
    // ProcessBlock carries out stop requests itself.
    if (externalAudio != nullptr)
        externalAudio->SetFile ({});
}

void SkelmorEngine::PostMidiOutput (juce::MidiBuffer& events)
{
    if (events.isEmpty())
        return;

    const std::scoped_lock lock (midiQueueMutex);

    // Entries before the drain cursor are behind the audio thread for good.
    const auto* cursor = drainCursor.load (std::memory_order_acquire);
    // Freeing happens here, on the posting side, so the audio thread never releases an entry. The
    // cursor's own entry stays, because the drain still reads its next link.
    while (&postedMidi.front() != cursor)
        postedMidi.pop_front();

    auto* last = &postedMidi.back();
    auto& entry = postedMidi.emplace_back();
    // The caller's events move into the queue without a copy, and the caller is left with an empty
    // buffer.
    entry.events.swapWith (events);
    // Linked last with release order, so a drain that sees the link also sees the events. Linking
    // earlier would expose an unfilled entry.
    last->next.store (&entry, std::memory_order_release);
}

void SkelmorEngine::AppendEvents (juce::MidiBuffer& destination, const juce::MidiBuffer& source)
{
    for (auto it = source.findNextSamplePosition (0); it != source.cend(); ++it)
    {
        const auto event = *it;
        EngineMidi::AddEventWithin (destination, EngineMidi::blockOutputBytes, event, event.samplePosition);
    }
}

void SkelmorEngine::DrainMidiOutput (const juce::MidiBuffer& blockEvents)
{
    // The output buffer never grows here: posted MIDI that would not fit beside the block's own events waits for a
    // later block. Only a posting larger than the whole buffer is taken in part, when it is alone.
    constexpr size_t capacity = EngineMidi::blockOutputBytes;
    // Bytes held back for the block's own events, which are appended last.
    const size_t reserved = std::min ((size_t) blockEvents.data.size(), capacity);
    auto* entry = drainCursor.load (std::memory_order_relaxed);
    while (auto* next = entry->next.load (std::memory_order_acquire))
    {
        const auto used = (size_t) midiOutput.data.size();
        const auto posting = (size_t) next->events.data.size();
        const bool oversized = posting > capacity;
        // With a capacity of 1000 bytes, 500 used and 300 reserved, a posting of 200 fits and one
        // of 201 waits. The loop ends at the first that waits, so later postings never overtake
        // it.
        if (oversized ? used > 0 : used + posting + reserved > capacity)
            break;
        AppendEvents (midiOutput, next->events);
        entry = next;
        // Moved on only after the events are copied; from here the posting side may free the
        // entries before this one.
        drainCursor.store (entry, std::memory_order_release);
    }
    AppendEvents (midiOutput, blockEvents);
}
