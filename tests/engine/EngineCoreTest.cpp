/*
 * Drives a SkelmorEngine block by block with a fake player, host play head and audio system, and
 * checks the state left behind. The EngineCore fixture adds the player as the engine's child and a
 * recording observer as its listener; Run then sends buffers through ProcessBlock. Results are
 * read from the engine's timing atomics, its play head, the arguments the player kept and the
 * event log. Expected beats mostly rest on 48000 Hz, 120 BPM and a beat clock that starts at 4.0.
 * The last two tests build their own engine to check observer removal and the order of shutdown.
 */
#include "shell/engine/SkelmorEngine.h"
#include "shell/platform/PerformanceCounterRegistry.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AudioThreadAllocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace
{
    // Stands in for the player: remembers what the engine handed it and never allocates.
    class FakePlayer : public SkelmorActor
    {
    public:
        int32_t Process (AudioBlock&, StereoBuffer& output, int32_t program, const ControlChanges&,
                         juce::AudioPlayHead* playHead, float songPosition, int32_t blockIndex, int32_t sampleRate,
                         int64_t audioFilePosition, int64_t, int32_t) override
        {
            ++calls;
            lastProgram = program;
            lastPlayHead = playHead;
            lastSongPosition = songPosition;
            lastBlockIndex = blockIndex;
            lastRate = sampleRate;
            lastFilePosition = audioFilePosition;
            // A single 0.5 sample marks that the player ran, so a test can tell a played block
            // from a silenced one by output.left[0].
            output.left[0] = 0.5f;
            return 1;
        }

        void Prepare (int sampleRate) override { preparedRate = sampleRate; }
        void Suspend() override { ++suspends; }

        int calls = 0;
        int32_t lastProgram = 0;
        juce::AudioPlayHead* lastPlayHead = nullptr;
        float lastSongPosition = 0.0f;
        int32_t lastBlockIndex = 0;
        int32_t lastRate = 0;
        int64_t lastFilePosition = 0;
        int preparedRate = 0;
        int suspends = 0;
    };

    class FakeHostPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            // The empty result models a host that has a play head but no position to report; info
            // is ignored then.
            return present ? juce::Optional<PositionInfo> (info) : juce::nullopt;
        }

        bool present = true;
        PositionInfo info;
    };

    class RecordingAudioSystem : public ExternalAudioControl
    {
    public:
        explicit RecordingAudioSystem (EventLog& log) : log (log) {}
        // An empty path is logged as "SetFile()", the line that the stop and shutdown tests
        // expect.
        void SetFile (const juce::String& path) override { log.Add ("SetFile(" + path.toStdString() + ")"); }

    private:
        EventLog& log;
    };

    class EngineCore : public testing::Test
    {
    protected:
        EngineCore()
        {
            // The rate is set directly, so tests that never call Prepare still run at 48000 Hz.
            engine.processingSampleRate = 48000;
            engine.AddChild (player);
            engine.AddObserver (&observer);
            output.count = 128;
        }

        // A filePosition of -1 leaves the block counter counting by itself; a real position sets
        // the counter from the file instead. A null host leaves the engine on its own play head.
        void Run (int blocks = 1, juce::AudioPlayHead* host = nullptr, int64_t filePosition = -1)
        {
            for (int i = 0; i < blocks; ++i)
                engine.ProcessBlock (input, output, -1, controls, host, filePosition, -1, -1);
        }

        // Members are destroyed in reverse order, so the engine goes while the player, audio
        // system, observer and log are still alive. The log comes first because the observer and
        // the audio system keep references to it.
        EventLog log;
        RecordingObserver observer { log };
        RecordingAudioSystem audioSystem { log };
        std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
        SkelmorEngine engine;
        AudioBlock input { AudioBlock::mono, 128 };
        StereoBuffer output;
        SkelmorActor::ControlChanges controls;
    };

    // Beats covered by one block at 120 BPM: 2 beats a second times 128 / 48000 seconds, about
    // 0.00533.
    const double blockAt120 = 2.0 * 128.0 / 48000.0;
}

TEST_F (EngineCore, BlockIndexFollowsPrepareAndSuspend)
{
    // The notification carries the 44100 passed in, while the child is prepared with the engine's
    // own processingSampleRate of 48000.
    engine.Prepare (44100);
    EXPECT_TRUE (log.Contains ("Notify:Skelmor Engine processing 44100"));
    EXPECT_EQ (player->preparedRate, 48000);

    Run();
    // The counter has already moved on when the block is over, so it reads one more than the index
    // the player was given.
    EXPECT_EQ (engine.timing.blockCounter.load(), 1);
    EXPECT_EQ (player->lastBlockIndex, 0);
    Run();
    EXPECT_EQ (engine.timing.blockCounter.load(), 2);
    EXPECT_EQ (player->lastBlockIndex, 1);

    engine.Suspend();
    EXPECT_TRUE (log.Contains ("Notify:Skelmor Engine suspending 48000"));
    EXPECT_EQ (player->suspends, 1);
    // Suspend leaves the counter one step before zero: the next block is played as index -1 and
    // brings the counter to 0.
    Run();
    EXPECT_EQ (engine.timing.blockCounter.load(), 0);
    EXPECT_EQ (player->lastBlockIndex, -1);

    // A playing audio file sets the index from its position.
    Run (1, nullptr, 1280);
    // 1280 / 128 = 10 goes into the counter and the player gets 9, the same distance of one as in
    // counted blocks.
    EXPECT_EQ (engine.timing.blockCounter.load(), 10);
    EXPECT_EQ (player->lastBlockIndex, 9);
    EXPECT_EQ (player->lastFilePosition, 1280);
}

TEST_F (EngineCore, BlocksOtherThan128FramesGiveSilenceAndTouchNothing)
{
    // The pairs are a short input, a short output, a matching pair that is too large, and an empty
    // input. One count other than 128 is enough for the block to be rejected.
    const std::pair<int32_t, int32_t> sizes[] = { { 64, 128 }, { 128, 64 }, { 256, 256 }, { 0, 128 } };
    engine.Prepare (48000);
    engine.StartTransport();

    for (const auto& [inputCount, outputCount] : sizes)
    {
        input.count = inputCount;
        output.count = outputCount;
        // Ones are written first so that zeros found afterwards must come from the engine. The
        // whole array is checked, not just output.count samples, so a 64-frame output has to be
        // cleared to its end as well.
        std::fill (std::begin (output.left), std::end (output.left), 1.0f);
        std::fill (std::begin (output.right), std::end (output.right), 1.0f);
        const int32_t counterBefore = engine.GetBlockCounter();

        Run();

        EXPECT_TRUE (std::all_of (std::begin (output.left), std::end (output.left), [] (float s) { return s == 0.0f; }));
        EXPECT_TRUE (std::all_of (std::begin (output.right), std::end (output.right), [] (float s) { return s == 0.0f; }));
        // A rejected block still counts, so the block index keeps step with the number of calls.
        EXPECT_EQ (engine.GetBlockCounter(), counterBefore + 1);
    }

    // The transport was started, yet four rejected blocks move neither its position nor the beat
    // clock, which is still at its starting value of 4.0.
    EXPECT_EQ (player->calls, 0);
    EXPECT_EQ (engine.GetPosition(), 0);
    EXPECT_EQ (engine.timing.beatClock.load(), 4.0);
}

TEST_F (EngineCore, BeatClockRunsAtTheTempoWhileStopped)
{
    Run (3);
    // No start was requested, but the clock advances anyway: three blocks take it from 4.0 to
    // 4.016.
    EXPECT_NEAR (engine.timing.beatClock.load(), 4.0 + 3 * blockAt120, 1e-12);
    EXPECT_NEAR (engine.timing.songPosition.load(), 4.0 + 3 * blockAt120, 1e-12);
    // The player gets a float, and floats near 4 lie about 5e-7 apart, so the tolerance is wider
    // than for the doubles above.
    EXPECT_NEAR (player->lastSongPosition, 4.0 + 3 * blockAt120, 1e-6);

    // A tempo that is not a multiple of 60 must not be cut down by integer division.
    engine.tempo = 90;
    const double before = engine.timing.beatClock.load();
    Run();
    // 90 BPM is 1.5 beats a second, or 0.004 beats a block; whole-number division would make it 1
    // beat a second and only about 0.00267.
    EXPECT_NEAR (engine.timing.beatClock.load() - before, 1.5 * 128.0 / 48000.0, 1e-12);
}

TEST_F (EngineCore, TransportRequestsRunAtTheEndOfTheBlock)
{
    EventLog secondLog;
    RecordingObserver second (secondLog);
    engine.AddObserver (&second);
    engine.SetExternalAudio (&audioSystem);

    // Request 1 starts the transport, but only after the block has been rendered. The next block
    // is therefore the first to play, from sample 0. Handling the request sets it back to 0.
    engine.transportRequest = 1;
    Run();
    EXPECT_EQ (engine.transportRequest.load(), 0);
    EXPECT_TRUE (engine.IsPlaying());

    Run();
    // Kept as a reference, so the checks after the next Run see the same play head with its new
    // values.
    const auto& head = engine.GetPlayHead();
    EXPECT_EQ (head.info.getTimeInSamples().orFallback (-1), 0);
    EXPECT_EQ (head.info.getPpqPosition().orFallback (-1.0), 0.0);
    EXPECT_TRUE (head.info.getIsPlaying());
    EXPECT_EQ (player->lastPlayHead, &head);

    Run();
    // The play head describes the start of the block just rendered, while GetPosition has already
    // moved past its end: 128 against 256 after two playing blocks.
    EXPECT_EQ (head.info.getTimeInSamples().orFallback (-1), 128);
    EXPECT_NEAR (head.info.getPpqPosition().orFallback (-1.0), blockAt120, 1e-12);
    // With the engine's own transport playing, the beat clock runs 4 beats ahead of the play
    // head's ppq.
    EXPECT_NEAR (engine.timing.beatClock.load(), blockAt120 + 4.0, 1e-12);
    EXPECT_EQ (engine.GetPosition(), 256);

    // Every observer hears one hook before any observer hears the next.
    log.Clear();
    secondLog.Clear();
    // Both earlier observers make way for two that write to one shared log, since only a single
    // list of lines can show the order between observers.
    engine.RemoveObserver (&second);
    RecordingObserver first (log, "A:");
    RecordingObserver other (log, "B:");
    engine.RemoveObserver (&observer);
    engine.AddObserver (&first);
    engine.AddObserver (&other);

    // Request 3 stops the transport and puts the position back to 0. The external audio gets its
    // empty path only after both observers have heard both hooks.
    engine.transportRequest = 3;
    Run();
    EXPECT_FALSE (engine.IsPlaying());
    EXPECT_EQ (engine.GetPosition(), 0);
    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "A:TransportStopping", "B:TransportStopping",
                                                        "A:TransportStopped", "B:TransportStopped", "SetFile()" }));

    log.Clear();
    // A request of 5 stands for no action: it is cleared like the others, but no hook runs and the
    // transport stays stopped.
    engine.transportRequest = 5;
    Run();
    EXPECT_EQ (engine.transportRequest.load(), 0);
    EXPECT_TRUE (log.Lines().empty());
    EXPECT_FALSE (engine.IsPlaying());
    // These observers live on the test's stack and die before the fixture's engine, so they are
    // taken off its list first.
    engine.RemoveObserver (&first);
    engine.RemoveObserver (&other);
}

TEST_F (EngineCore, TransportSpeedMovesThePositionAndStopsAtZero)
{
    // The speed acts as seconds per block, even with the transport stopped: 1.0 at 48000 Hz moves
    // the position by 48000 samples in one block.
    engine.transportSpeed = 1.0;
    Run();
    EXPECT_EQ (engine.GetPlayHead().timeInSamples, 48000);

    engine.transportSpeed = -1.0;
    Run();
    EXPECT_EQ (engine.GetPlayHead().timeInSamples, 0);
    // The position is already 0, so another step of -48000 is held there instead of going
    // negative.
    Run();
    EXPECT_EQ (engine.GetPosition(), 0);

    engine.transportSpeed = 0.5;
    // Each block adds 0.5 * 48000 = 24000 samples, so two of them reach 48000.
    Run (2);
    EXPECT_EQ (engine.GetPosition(), 48000);
}

TEST_F (EngineCore, APlayingHostPlayHeadTakesOver)
{
    FakeHostPlayHead host;
    host.info.setIsPlaying (true);
    host.info.setBpm (90.7);
    host.info.setPpqPosition (12.5);
    host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 8 });

    Run (1, &host);
    // The host's tempo is cut to a whole number, not rounded: 90.7 gives 90.
    EXPECT_EQ (engine.timing.tempo.load(), 90);
    EXPECT_EQ (engine.timing.ppq.load(), 12.5);
    // A host ppq is taken over as it is, without the 4 beats that the engine's own transport adds.
    EXPECT_EQ (engine.timing.beatClock.load(), 12.5);
    EXPECT_EQ (engine.timing.songPosition.load(), 12.5);
    EXPECT_EQ (engine.timing.numerator.load(), 3);
    EXPECT_EQ (engine.timing.denominator.load(), 8);
    EXPECT_TRUE (engine.timing.playing.load());
    EXPECT_EQ (player->lastPlayHead, &host);
    EXPECT_FLOAT_EQ (player->lastSongPosition, 12.5f);

    // Recording alone is followed too.
    host.info.setIsPlaying (false);
    host.info.setIsRecording (true);
    Run (1, &host);
    EXPECT_EQ (player->lastPlayHead, &host);
    // The playing flag still mirrors the host, so it is false here although the host's play head
    // is the one in use.
    EXPECT_FALSE (engine.timing.playing.load());
    EXPECT_EQ (engine.timing.recording.load(), 1);
}

TEST_F (EngineCore, AStoppedOrSilentHostLeavesTheEnginesOwnValues)
{
    FakeHostPlayHead host;
    // The host neither plays nor records, so these values must be ignored; following them would
    // give a tempo of 200 and beat 77.
    host.info.setBpm (200.0);
    host.info.setPpqPosition (77.0);

    Run (1, &host);
    EXPECT_EQ (player->lastPlayHead, &engine.GetPlayHead());
    EXPECT_EQ (engine.timing.tempo.load(), 120);
    EXPECT_NEAR (engine.timing.beatClock.load(), 4.0 + blockAt120, 1e-12);

    host.present = false;
    Run (1, &host);
    EXPECT_EQ (player->lastPlayHead, &engine.GetPlayHead());
    // The clock carries on from the block before, so losing the host's position causes no jump:
    // two blocks past 4.0.
    EXPECT_NEAR (engine.timing.beatClock.load(), 4.0 + 2 * blockAt120, 1e-12);
}

TEST_F (EngineCore, HostSampleTimeGivesThePositionWhenTheHostHasNoPpq)
{
    FakeHostPlayHead host;
    host.info.setIsPlaying (true);
    host.info.setBpm (120.0);
    host.info.setTimeInSamples (96000);

    Run (1, &host);
    // 96000 samples at 48000 Hz are 2 seconds, which at 120 BPM make 4 beats.
    EXPECT_DOUBLE_EQ (engine.timing.ppq.load(), 4.0);
    EXPECT_NEAR (engine.timing.beatClock.load(), 4.0 + blockAt120, 1e-12);
}

TEST_F (EngineCore, SongPositionIsClamped)
{
    FakeHostPlayHead host;
    host.info.setIsPlaying (true);

    // Only the song position, and the copy the player gets, is held between 0 and 1000000; the
    // beat clock keeps the host's raw value, even -3. The last pair lies just below the upper
    // limit and must pass unchanged.
    const std::pair<double, double> cases[] = { { 2.0e6, 1.0e6 }, { -3.0, 0.0 }, { 999999.5, 999999.5 } };
    for (const auto& [ppq, expected] : cases)
    {
        host.info.setPpqPosition (ppq);
        Run (1, &host);
        EXPECT_EQ (engine.timing.beatClock.load(), ppq);
        EXPECT_EQ (engine.timing.songPosition.load(), expected);
        EXPECT_FLOAT_EQ (player->lastSongPosition, (float) expected);
    }
}

TEST_F (EngineCore, PlayerRunsOnlyWhenAloneAndAboveTenKilohertz)
{
    // The limit itself is excluded: 10000 Hz skips the player and 10001 Hz runs it. The beat clock
    // advances either way, here by 2 * 128 / 10000 = 0.0256 beats.
    engine.processingSampleRate = 10000;
    Run();
    EXPECT_EQ (player->calls, 0);
    EXPECT_NEAR (engine.timing.beatClock.load(), 4.0 + 2.0 * 128.0 / 10000.0, 1e-12);

    engine.processingSampleRate = 10001;
    Run();
    EXPECT_EQ (player->calls, 1);
    EXPECT_EQ (player->lastRate, 10001);
    EXPECT_EQ (output.left[0], 0.5f);

    // With a second child the first is no longer run either, and the 0.5 left by the previous
    // block is replaced by silence.
    engine.AddChild (std::make_shared<FakePlayer>());
    Run();
    EXPECT_EQ (player->calls, 1);
    EXPECT_EQ (output.left[0], 0.0f);
}

TEST_F (EngineCore, PostedMidiReachesTheOutputBeforeTheBlocksOwnEvents)
{
    engine.Prepare (48000);

    juce::MidiBuffer empty;
    engine.PostMidiOutput (empty);

    juce::MidiBuffer posted;
    // Positions below 0 are dropped, from posted MIDI (-5 and -1) as well as from the block's own
    // events (-2 further down). Position 0 is the first one kept.
    posted.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), -5);
    posted.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), -1);
    posted.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    posted.addEvent (juce::MidiMessage::noteOn (1, 64, 0.5f), 10);
    engine.PostMidiOutput (posted);
    // Posting takes the events out of the caller's buffer, so it must be filled again before
    // another post.
    EXPECT_TRUE (posted.isEmpty());

    juce::MidiBuffer block;
    block.addEvent (juce::MidiMessage::controllerEvent (1, 1, 3), -2);
    block.addEvent (juce::MidiMessage::controllerEvent (1, 1, 5), 20);
    engine.DrainMidiOutput (block);

    std::vector<std::pair<int, juce::String>> drained;
    for (const auto event : engine.GetMidiOutput())
        drained.emplace_back (event.samplePosition, event.getMessage().getDescription());

    const std::vector<std::pair<int, juce::String>> expected {
        { 0, juce::MidiMessage::noteOff (1, 60).getDescription() },
        { 10, juce::MidiMessage::noteOn (1, 64, 0.5f).getDescription() },
        { 20, juce::MidiMessage::controllerEvent (1, 1, 5).getDescription() },
    };
    EXPECT_EQ (drained, expected);

    // Drained entries are not delivered twice.
    engine.GetMidiOutput().clear();
    engine.DrainMidiOutput ({});
    EXPECT_TRUE (engine.GetMidiOutput().isEmpty());
}

// One thread posts while the audio thread drains: every event arrives once, in posting order.
// The output buffer holds as much as a MIDI output module sends in one block and never grows on the audio thread: a
// block sending more loses the rest, and posted MIDI that does not fit beside a block's events waits for the next.
TEST_F (EngineCore, MidiOutputKeepsToTheOutputModulesRoom)
{
    // Positions wrap at 128 to stay inside one block, and every event is a three-byte note-on,
    // which keeps the size per event constant.
    const auto events = [] (int count) {
        juce::MidiBuffer buffer;
        for (int i = 0; i < count; ++i)
            buffer.addEvent (juce::MidiMessage::noteOn (1 + i % 16, i % 128, 0.5f), i % 128);
        return buffer;
    };
    engine.Prepare (48000);
    // At nine bytes an event the flood needs 54000 bytes, and so do the block's 2000 and the
    // posted 4000 events together. The flood loses its excess for good, whereas the posted part is
    // held back whole and comes out in the following drain.
    const auto flood = events (6000);
    const auto block = events (2000);
    const juce::MidiBuffer none;
    auto posted = events (4000);
    std::vector<int> drained;
    // The results are pushed inside the guarded scopes, where a growing vector would itself be
    // counted as an allocation.
    drained.reserve (4);

    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (const auto* blockEvents : { &flood, &none })
        {
            engine.DrainMidiOutput (*blockEvents);
            drained.push_back (engine.GetMidiOutput().getNumEvents());
            engine.GetMidiOutput().clear();
        }
    }
    // Posting is done outside the guarded scopes, so memory it takes is not charged to the audio
    // thread.
    engine.PostMidiOutput (posted);
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        for (const auto* blockEvents : { &block, &none })
        {
            engine.DrainMidiOutput (*blockEvents);
            drained.push_back (engine.GetMidiOutput().getNumEvents());
            engine.GetMidiOutput().clear();
        }
    }
    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    // Each three-byte event takes nine bytes of the buffer.
    EXPECT_EQ (drained, (std::vector<int> { (int) (EngineMidi::blockOutputBytes / 9), 0, 2000, 4000 }));
}

TEST_F (EngineCore, PostedMidiQueueIsSafeAcrossThreads)
{
    engine.Prepare (48000);
    constexpr int total = 20000;

    std::thread poster ([this]
    {
        for (int i = 0; i < total; ++i)
        {
            juce::MidiBuffer events;
            // Channel, controller and value hold the event's number in base 128, since a MIDI data
            // byte ends at 127. Event 19999 becomes channel 2, controller 28, value 31: 16384 + 28
            // * 128 + 31.
            events.addEvent (juce::MidiMessage::controllerEvent (1 + i / (128 * 128) % 16, i / 128 % 128, i % 128), 0);
            engine.PostMidiOutput (events);
        }
    });

    int next = 0;
    bool inOrder = true;
    while (next < total)
    {
        engine.DrainMidiOutput ({});
        for (const auto event : engine.GetMidiOutput())
        {
            const auto message = event.getMessage();
            const int number = (message.getChannel() - 1) * 128 * 128 + message.getControllerNumber() * 128
                             + message.getControllerValue();
            // The flag stays false after the first mismatch while next keeps counting, so events
            // in the wrong order end in a failed check and not in an endless loop.
            inOrder = inOrder && number == next;
            ++next;
        }
        engine.GetMidiOutput().clear();
        std::this_thread::yield();
    }

    poster.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (next, total);
}

TEST_F (EngineCore, ProcessBlockDoesNotAllocateAfterPrepare)
{
    struct CountingObserver : SkelmorEngineObserver
    {
        void TransportStarting() override { ++hooks; }
        void TransportStarted() override { ++hooks; }
        void TransportStopping() override { ++hooks; }
        void TransportStopped() override { ++hooks; }
        int hooks = 0;
    } counting;
    // The recording observer builds strings, which would count as allocations, so one that only
    // increments a number takes its place.
    engine.RemoveObserver (&observer);
    engine.AddObserver (&counting);

    FakeHostPlayHead host;
    host.info.setIsPlaying (true);
    host.info.setBpm (133.0);
    host.info.setPpqPosition (8.0);
    host.info.setTimeInSamples (1000);

    juce::MidiBuffer posted;
    for (int i = 0; i < 20; ++i)
        posted.addEvent (juce::MidiMessage::noteOn (1, 40 + i, 0.5f), i);
    juce::MidiBuffer blockEvents;
    blockEvents.addEvent (juce::MidiMessage::noteOff (1, 40), 5);

    // Prepare, the post and the filling of controls all come before the guarded scope, because
    // setting up buffers may allocate.
    engine.Prepare (48000);
    engine.PostMidiOutput (posted);
    controls = { { 1, 64 }, { 7, 100 } };
    engine.transportSpeed = 0.01;

    AudioThreadAllocations::Reset();
    {
        AudioThreadAllocations::ScopedAudioThread audioThread;
        engine.transportRequest = 1;
        for (int i = 0; i < 50; ++i)
        {
            // Even blocks follow the host and odd ones the engine's play head; blocks 0 to 24
            // count by themselves and later ones take their index from a file position, from 25 *
            // 128 = 3200 on. Both sides of each choice thus run under the allocation check.
            engine.ProcessBlock (input, output, 3, controls, i % 2 == 0 ? &host : nullptr, i < 25 ? -1 : i * 128, 0, 0);
            engine.DrainMidiOutput (blockEvents);
            engine.GetMidiOutput().clear();
        }
        // The stop needs one more block to take effect, which makes 51 player calls. Start and
        // stop each raise two hooks, hence 4.
        engine.transportRequest = 2;
        Run();
    }

    EXPECT_EQ (AudioThreadAllocations::Count(), 0);
    EXPECT_EQ (player->calls, 51);
    EXPECT_EQ (counting.hooks, 4);
    engine.RemoveObserver (&counting);
}

TEST (EngineObservers, RemovalTakesEveryOccurrenceAndDestroyedObserversLeaveTheList)
{
    EventLog log;
    SkelmorEngine engine;
    RecordingObserver kept (log, "kept:");

    {
        RecordingObserver twice (log, "twice:");
        engine.AddObserver (&twice);
        engine.AddObserver (&kept);
        engine.AddObserver (&twice);
        engine.RemoveObserver (&twice);
        engine.Notify ("one");

        auto leaving = std::make_unique<RecordingObserver> (log, "leaving:");
        // The back pointer lets the observer take itself off the engine's list when it is
        // destroyed; the Notify after the reset would otherwise reach a deleted object.
        leaving->engine = &engine;
        engine.AddObserver (leaving.get());
        leaving.reset();
        engine.Notify ("two");
    }

    EXPECT_EQ (log.Lines(), (std::vector<std::string> { "kept:Notify:one", "kept:Notify:two" }));
    engine.RemoveObserver (&kept);
}

TEST (EngineShutdown, TearsDownInOrder)
{
    EventLog log;

    struct LoggingActor : SkelmorActor, SkelmorEngineObserver
    {
        explicit LoggingActor (EventLog& l) : log (l) {}
        ~LoggingActor() override { log.Add ("Player deleted"); }
        EventLog& log;
    };

    RecordingObserver outliving (log);
    RecordingAudioSystem audioSystem (log);
    // Puts an entry into the shared registry, so that the size of 0 at the end shows that shutdown
    // emptied it.
    PerformanceCounterRegistry::Get (1, "shutdown test");

    auto engine = std::make_unique<SkelmorEngine>();
    auto platform = std::make_unique<FakePlatform> (&log);
    platform->now = 10000;
    engine->SetPlatform (std::move (platform));
    engine->SetExternalAudio (&audioSystem);
    outliving.engine = engine.get();
    engine->AddObserver (&outliving);

    auto actor = std::make_shared<LoggingActor> (log);
    actor->engine = engine.get();
    engine->AddObserver (actor.get());
    engine->AddChild (actor);
    // From here on the engine's child list holds the only reference, so the actor is deleted
    // exactly when the engine lets go of it.
    actor.reset();

    engine->RetireProcessor (std::make_shared<FakeProcessor> (log, "Retired processor"));
    // A running transport makes shutdown pass through the stop hooks; the log is cleared next to
    // drop the lines of the start and the retirement.
    engine->StartTransport();
    log.Clear();

    engine.reset();

    // Observers are still attached while the transport stops and hear "Engine stopped" before the
    // player goes. The platform is deleted last, after everything that could still ask it for the
    // time.
    EXPECT_EQ (log.Lines(), (std::vector<std::string> {
                                "Notify:Shutting down SKELMOR Engine...",
                                "Retired processor deleted",
                                "TransportStopping",
                                "TransportStopped",
                                "SetFile()",
                                "Notify:Engine stopped",
                                "Player deleted",
                                "Platform deleted with 0 observers",
                            }));
    EXPECT_EQ (PerformanceCounterRegistry::Size(), 0u);
    // The engine let go of the observer, so the observer's own destruction must not reach back into it.
    EXPECT_EQ (outliving.engine, nullptr);
}
