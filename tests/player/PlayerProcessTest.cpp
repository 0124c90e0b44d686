/*
 * Runs whole blocks through a fixture rack and checks what the player makes of them: the returned
 * status, the output, the voices and the audio side of the modulation records. Voices start in the
 * tracker stub in slot 1, are merged by the player into its own note frame, and reach a probe in
 * the chain. Several tests park a second thread on one of the player's mutexes to show which calls
 * give up instead of waiting. The source tests follow a record from the interface side through
 * publishing to the next block, where the audio side picks it up.
 */
#include "tests/player/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cmath>
#include <thread>

namespace
{
    // A pass-through tracker in slot 1 and one chain holding a probe.
    struct ProbedRack : RackFixture
    {
        // The tracker sits in slot 1 and is not named in the chain. Both references point at
        // modules owned by the slots' processors, so they hold only while those processors stay
        // installed.
        ProbedRack() : tracker (Install<TrackerModule> (1, 101)), probe (Install<ProbeModule> (2, 102))
        {
            SetChains ({ { 102 } });
        }

        TrackerModule& tracker;
        ProbeModule& probe;
    };

    const SkelmorFrame& Notes (RackFixture& rack) { return rack.player->GetNoteFrame(); }

    // Counts the blocks it runs after its processor was shut down.
    struct ShutdownCheckingModule : SkelmorModule
    {
        using SkelmorModule::SkelmorModule;
        SkelmorFrame* ProcessBlock (AudioBlock*, SkelmorFrame* frame, bool*) override
        {
            // Read on entry and again after the yields. The first read finds a block begun on a
            // processor already shut down, the second also one shut down while the block was
            // running.
            if (stopped.load())
                ++lateStarts;
            // Long enough a block that swaps land inside it.
            for (int i = 0; i < 20; ++i)
                std::this_thread::yield();
            if (stopped.load())
                ++shutMidBlock;
            ++blocks;
            return frame;
        }
        // Static because each swap makes a new module and the counts must add up over all of them;
        // atomic because the audio thread writes while the test thread reads.
        static inline std::atomic<int> lateStarts { 0 }, shutMidBlock { 0 }, blocks { 0 };
    };
}

TEST (PlayerProcess, RefusesUnsupportedRatesAndOversizedBlocksWithoutTouchingTheOutput)
{
    RackFixture rack;
    for (const int rate : { 43000, 96000, 44099, 48001 })
    {
        // Set again in each round so that a write by an earlier rate cannot pass for an untouched
        // output.
        rack.output.left[0] = 7.0f;
        EXPECT_EQ (rack.Run (rate), 0) << rate;
        EXPECT_EQ (rack.output.left[0], 7.0f) << rate;
    }
    EXPECT_EQ (rack.Run (44100), 1);
    // Only the count of the input block is raised; an oversized block is refused with 0 in the
    // same way as an unsupported rate.
    rack.input.count = 257;
    EXPECT_EQ (rack.Run(), 0);
}

TEST (PlayerProcess, BusyAudioMutexGivesSilenceAndDoesNotAdvanceTheBlockCounter)
{
    ProbedRack rack;
    rack.FillMono (0.5f);
    std::atomic<bool> held { false }, release { false };
    // The mutex is held by another thread, so that the block run on this one meets a lock it does
    // not own.
    std::thread holder ([&] {
        rack.player->audioMutex.lock();
        held = true;
        while (! release)
            std::this_thread::yield();
        rack.player->audioMutex.unlock();
    });
    while (! held)
        std::this_thread::yield();

    // A value that is neither silence nor the input, so the zeros checked below must have been
    // written by the block.
    std::fill (std::begin (rack.output.left), std::end (rack.output.left), 3.0f);
    const auto before = rack.player->GetBlockCounter();
    // A busy rack still returns 1, unlike a refused rate: the host gets a valid silent block.
    // Silence reaches index 255 although the block counts 128 samples.
    EXPECT_EQ (rack.Run(), 1);
    EXPECT_EQ (rack.output.left[0], 0.0f);
    EXPECT_EQ (rack.output.right[255], 0.0f);
    EXPECT_EQ (rack.player->GetBlockCounter(), before);
    EXPECT_EQ (rack.probe.blocks, 0);
    release = true;
    holder.join();

    EXPECT_EQ (rack.Run(), 1);
    EXPECT_EQ (rack.player->GetBlockCounter(), before + 1);
    EXPECT_FLOAT_EQ (rack.output.left[5], 0.5f);
}

// The host's prepare never waits for a rack edit, whose loader may be waiting for the host's own thread: finding the
// audio mutex held, it leaves the work to the retry, which prepares the rack once the edit is over.
TEST (PlayerProcess, APrepareThatFindsTheRackBusyIsLeftToTheRetry)
{
    struct RateModule : SkelmorModule
    {
        using SkelmorModule::SkelmorModule;
        void Prepare (bool, int32_t sampleRate, int32_t) override { rate = sampleRate; }
        int32_t rate = 0;
    };
    RackFixture rack;
    auto& module = rack.Install<RateModule> (2, 102);
    // Installing already prepares the module at the engine's 48000, which gives the later checks a
    // value to differ from.
    ASSERT_EQ (module.rate, 48000);

    std::atomic<bool> held { false }, release { false };
    std::thread edit ([&] {
        const std::scoped_lock lock (rack.player->audioMutex);
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();
    rack.engine.processingSampleRate.store (44100);
    rack.player->Prepare (44100);
    // The retry meets the held mutex as well. It must return without preparing and keep the
    // request for later.
    rack.player->PrepareIfDeferred();
    EXPECT_EQ (module.rate, 48000);
    release = true;
    edit.join();

    rack.player->PrepareIfDeferred();
    EXPECT_EQ (module.rate, 44100);
    // Zero serves as a mark: a further retry has nothing left to do and must not call Prepare on
    // the module again.
    module.rate = 0;
    rack.player->PrepareIfDeferred();
    EXPECT_EQ (module.rate, 0);
}

TEST (PlayerProcess, HostStreamResetClearsTheNotesAndTellsEverySlotUnlessTheRackIsBusy)
{
    RackFixture rack;
    // Put together by hand because the test needs the processors themselves, to read their counts
    // of stream resets.
    auto tracker = rack.MakeProcessor (101);
    tracker->Adopt<TrackerModule>().notes = { { 3, 40.0f } };
    rack.Put (1, 101, tracker);
    auto chained = rack.MakeProcessor (102);
    chained->Adopt<ProbeModule>();
    rack.Put (2, 102, chained);
    rack.SetChains ({ { 102 } });
    rack.FillMono (0.5f);
    rack.Run();
    ASSERT_EQ (rack.player->GetNoteFrame().count, 1);
    ASSERT_EQ (rack.player->GetInputCopy().samples[7], 0.5f);

    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        const std::scoped_lock lock (rack.player->audioMutex);
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();
    // A failed reset changes nothing at all, neither notes nor counts, so the caller can simply
    // try again.
    EXPECT_FALSE (rack.player->TryResetHostStream());
    EXPECT_EQ (rack.player->GetNoteFrame().count, 1);
    EXPECT_EQ (tracker->streamResets, 0);
    release = true;
    holder.join();

    EXPECT_TRUE (rack.player->TryResetHostStream());
    EXPECT_EQ (rack.player->GetNoteFrame().count, 0);
    EXPECT_EQ (rack.player->GetInputCopy().samples[7], 0.0f);
    // The tracker's slot is told as well as the chained one, although it stands in no chain.
    EXPECT_EQ (tracker->streamResets, 1);
    EXPECT_EQ (chained->streamResets, 1);
}

// The message thread swaps the tracker slot's processor while the audio thread runs blocks through it: a processor is
// shut down only after the block that may still be inside it has returned.
TEST (PlayerProcess, ASwappedOutProcessorIsShutDownOnlyAfterItsLastBlock)
{
    RackFixture rack;
    rack.FillMono (0.5f);
    auto& slot = rack.player->GetPluginManager (1);
    const auto make = [&] {
        auto processor = rack.MakeProcessor (101);
        processor->Adopt<ShutdownCheckingModule>();
        return processor;
    };
    slot.SetProcessor (make());

    std::atomic<bool> running { true };
    std::thread audio ([&] {
        while (running.load())
            rack.Run();
    });
    // Swaps can outrun blocks or the reverse, so the loop goes on until there are 300 of both. The
    // deadline keeps a stalled audio thread from hanging the test; the last check then fails for
    // want of blocks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    for (int swaps = 0; (swaps < 300 || ShutdownCheckingModule::blocks.load() < 300)
                        && std::chrono::steady_clock::now() < deadline; ++swaps)
        slot.SetProcessor (make());
    running = false;
    // The audio thread must be joined before the slot is emptied, so that the last shutdown falls
    // outside any block.
    audio.join();
    slot.SetProcessor (nullptr);

    EXPECT_EQ (ShutdownCheckingModule::lateStarts.load(), 0);
    EXPECT_EQ (ShutdownCheckingModule::shutMidBlock.load(), 0);
    EXPECT_GE (ShutdownCheckingModule::blocks.load(), 300);
}

TEST (PlayerProcess, CopiesTheConfiguredInputChannel)
{
    RackFixture rack;
    rack.Install<TrackerModule> (1, 101);
    auto& eight = *rack.input.eightChannelPlane;
    for (int c = 0; c < 8; ++c)
    {
        // Channels are stored in pairs, even ones left and odd ones right, and channel c is filled
        // with c + 1. Channel 7 is thus the right side of pair 3 and reads 8.
        auto& pair = eight.pairs[c / 2];
        std::fill (std::begin (c % 2 == 0 ? pair.left : pair.right), std::end (c % 2 == 0 ? pair.left : pair.right),
                   (float) (c + 1));
    }
    struct Case { int32_t layout; int32_t channel; float expected; };
    // Mono ignores the channel number, so 5 still gives 0.25. A channel beyond the layout, such as
    // 2 in stereo or 8 of eight, gives silence, and so does the six-string layout.
    for (const auto& c : { Case { AudioBlock::mono, 5, 0.25f }, Case { AudioBlock::stereo, 0, 0.5f },
                           Case { AudioBlock::stereo, 1, -0.5f }, Case { AudioBlock::stereo, 2, 0.0f },
                           Case { AudioBlock::eightChannels, 7, 8.0f }, Case { AudioBlock::eightChannels, 2, 3.0f },
                           Case { AudioBlock::eightChannels, 8, 0.0f }, Case { AudioBlock::sixStrings, 0, 0.0f } })
    {
        if (c.layout == AudioBlock::mono)
            rack.FillMono (0.25f);
        else if (c.layout == AudioBlock::stereo)
            rack.FillStereo (0.5f, -0.5f);
        // Set after the fills, which choose a layout themselves; the eight-channel and six-string
        // cases use no fill and depend on this line.
        rack.input.layout = c.layout;
        rack.player->inputChannel.store (c.channel);
        ASSERT_EQ (rack.Run(), 1);
        const auto& copy = rack.player->GetInputCopy();
        EXPECT_EQ (copy.count, 128);
        EXPECT_EQ (copy.samples[0], c.expected) << c.layout << "/" << c.channel;
        EXPECT_EQ (copy.samples[127], c.expected) << c.layout << "/" << c.channel;
        // The copy is zero beyond the block's 128 samples.
        EXPECT_EQ (copy.samples[128], 0.0f);
    }
}

TEST (PlayerProcess, EmptyTrackerSlotClearsVoicesAndInputAudio)
{
    // Slot 1 is left empty. The input is 0.5, yet without a tracker neither voices nor audio get
    // through to the chain or the output.
    RackFixture rack;
    auto& probe = rack.Install<ProbeModule> (2, 102);
    rack.SetChains ({ { 102 } });
    rack.FillMono (0.5f);
    rack.Run();
    EXPECT_EQ (probe.first[3], 0.0f);
    EXPECT_EQ (Notes (rack).count, 0);
    EXPECT_EQ (rack.output.left[3], 0.0f);
}

TEST (PlayerProcess, CarriesTrackerVoicesOverByNoteId)
{
    ProbedRack rack;
    auto& notes = rack.tracker.notes;

    // Keys outside 2..127 are refused; the rest arrive in the tracker's order.
    notes = { { 1, 127.6f }, { 2, 1.4f }, { 3, 40.2f, 5000.0f }, { 4, 52.5f, 0.2f, 2 }, { 5, 60.0f, 20000.0f } };
    rack.Run();
    ASSERT_EQ (Notes (rack).count, 2);
    const auto& first = Notes (rack).voices[0];
    EXPECT_EQ (first.nid, 3);
    EXPECT_EQ (first.key, 40);
    EXPECT_EQ (first.age, 1);
    // The strike keeps the full 5000, while the pressure history is clamped to 1000. At the low
    // end 0.2 is raised to a strike of 1.
    EXPECT_EQ (first.strike, 5000.0f);
    EXPECT_EQ (first.NewestPressure(), 1000.0f);
    EXPECT_FLOAT_EQ (first.NewestPitch(), 40.2f);
    // A new voice's history starts from its key, 40, with the tracker's 40.2 pushed on top.
    // Brightness likewise starts at 0.5 before the tracker's 0.25.
    EXPECT_EQ (HistoryValue (first.pitch, first.pitchHead, 1), 40.0f);
    EXPECT_EQ (HistoryValue (first.brightness, first.brightnessHead, 1), 0.5f);
    const auto& second = Notes (rack).voices[1];
    EXPECT_EQ (second.nid, 4);
    EXPECT_EQ (second.key, 53);
    EXPECT_EQ (second.strike, 1.0f);
    EXPECT_EQ (second.string, 2);

    // Updates keep the voice's key and strike, age it and clamp the new values.
    notes = { { 7, 70.0f }, { 4, 130.0f, 1.0f, 2, 51.0f }, { 3, 0.5f, 0.0f } };
    rack.Run();
    ASSERT_EQ (Notes (rack).count, 3);
    EXPECT_EQ (Notes (rack).voices[0].nid, 3);
    EXPECT_EQ (Notes (rack).voices[0].age, 2);
    EXPECT_EQ (Notes (rack).voices[0].key, 40);
    EXPECT_EQ (Notes (rack).voices[0].NewestPitch(), 1.0f);
    EXPECT_EQ (Notes (rack).voices[0].NewestPressure(), 1.0f);
    EXPECT_EQ (Notes (rack).voices[1].NewestPitch(), 127.0f);
    EXPECT_EQ (Notes (rack).voices[1].inputPitch, 51.0f);
    EXPECT_EQ (Notes (rack).voices[2].nid, 7);

    // A voice gone from the tracker leaves in the same block; the others keep their order.
    notes = { { 7, 70.0f }, { 4, 52.0f } };
    rack.Run();
    ASSERT_EQ (Notes (rack).count, 2);
    EXPECT_EQ (Notes (rack).voices[0].nid, 4);
    EXPECT_EQ (Notes (rack).voices[1].nid, 7);
    EXPECT_EQ (rack.probe.voiceCount, 2);
}

TEST (PlayerProcess, AdmitsAtMostEightVoicesAndKeepsUpdatingThem)
{
    ProbedRack rack;
    // Twelve notes with ids 100 to 111 and pitches from 40 up. The first eight get in, so the last
    // voice is 107 at 47, and 47.5 after the update.
    for (int i = 0; i < 12; ++i)
        rack.tracker.notes.push_back ({ 100 + i, 40.0f + (float) i });
    rack.Run();
    ASSERT_EQ (Notes (rack).count, 8);
    for (auto& note : rack.tracker.notes)
        note.pitch += 0.5f;
    rack.Run();
    EXPECT_EQ (Notes (rack).count, 8);
    EXPECT_EQ (Notes (rack).voices[7].nid, 107);
    EXPECT_FLOAT_EQ (Notes (rack).voices[7].NewestPitch(), 47.5f);
    EXPECT_EQ (Notes (rack).voices[7].age, 2);
}

TEST (PlayerProcess, FadesTheInputInFromMinus80DecibelsAfterAPatchChange)
{
    ProbedRack rack;
    rack.FillMono (1.0f);
    rack.player->faded.store (true);
    rack.Run();
    EXPECT_NEAR (rack.output.left[0], 0.0001f, 1e-9f);
    // The gain rises by equal ratios over the 128 samples: halfway it is 10000 to the power 0.5,
    // or 100, times 0.0001, which makes 0.01.
    EXPECT_NEAR (rack.output.left[64], std::pow (10000.0, 64.0 / 128.0) * 0.0001, 1e-5);
    EXPECT_NEAR (rack.output.left[127], std::pow (10000.0, 127.0 / 128.0) * 0.0001, 1e-4);
    EXPECT_FALSE (rack.player->faded.load());
    // Refilled so that the second block starts from full scale whatever the first one left in the
    // input planes.
    rack.FillMono (1.0f);
    rack.Run();
    EXPECT_EQ (rack.output.left[0], 1.0f);
}

TEST (PlayerProcess, MutedRackDecaysOnceThenStaysSilent)
{
    ProbedRack rack;
    rack.FillStereo (1.0f, 1.0f);
    rack.player->muted.store (true);
    rack.Run();
    // Each sample multiplies the gain by 0.96, starting with the first, so sample 127 has it 128
    // times and is down to about 0.005.
    EXPECT_NEAR (rack.output.left[0], 0.96f, 1e-6f);
    EXPECT_NEAR (rack.output.right[127], std::pow (0.96f, 128.0f), 1e-6f);
    // Muting also arms the fade-in, so the first block after unmuting does not start at full
    // level.
    EXPECT_TRUE (rack.player->faded.load());
    EXPECT_EQ (rack.probe.voiceCount, 0);
    rack.Run();
    EXPECT_EQ (rack.output.left[0], 0.0f);
    EXPECT_EQ (rack.output.left[127], 0.0f);
}

TEST (PlayerSources, PublicationMarksChangedRecordsAndTheAudioSideFollowsWithRebasedLinks)
{
    RackFixture rack;
    auto& player = *rack.player;
    auto* own = player.GetSourceTable (5);
    auto* other = player.GetSourceTable (7);

    const auto revision = player.GetSourceRevision();
    own->uiSide[3].value = 0.75f;
    player.PublishSources();
    // A changed value alone does not move the revision; a changed link does, as the cable below
    // shows. Preparations compare this revision, so moving a knob does not invalidate them.
    EXPECT_EQ (player.GetSourceRevision(), revision);
    // Publishing only marks the record. The audio side keeps the default of 1 until a block runs.
    EXPECT_EQ (own->audioSide[3].value, 1.0f);
    rack.Run();
    EXPECT_EQ (own->audioSide[3].value, 0.75f);

    own->uiSide[4].kind = ModulationSource::Cable;
    own->uiSide[4].cableHost = 7;
    // The interface side links to interface-side records. In the copy each link must lead to the
    // same index on the audio side of the table it pointed into, and a null link stays null.
    own->uiSide[4].target = &other->uiSide[9];
    own->uiSide[4].inputs[0] = &own->uiSide[1];
    own->uiSide[4].inputs[1] = &other->uiSide[2];
    player.PublishSources();
    EXPECT_EQ (player.GetSourceRevision(), revision + 1);
    rack.Run();
    EXPECT_EQ (own->audioSide[4].target, &other->audioSide[9]);
    EXPECT_EQ (own->audioSide[4].inputs[0], &own->audioSide[1]);
    EXPECT_EQ (own->audioSide[4].inputs[1], &other->audioSide[2]);
    EXPECT_EQ (own->audioSide[4].inputs[2], nullptr);
}

// A module built into a slot may write its audio-side set itself; what it loaded then reaches the audio side even
// where the loaded record equals the published one byte for byte (a knob loaded at 1 is the default record).
TEST (PlayerSources, ANewSlotProcessorSendsItsWholeSetOnce)
{
    RackFixture rack;
    auto& player = *rack.player;
    auto* table = player.GetSourceTable (5);
    // Makes the audio side differ while the interface side stays at the default, a difference that
    // comparing interface records with published ones cannot reveal.
    StoreModulationValue (table->audioSide[3], 0.0f);
    table->uiSide[3] = ModulationSource {};
    const auto revision = player.GetSourceRevision();
    player.SetSlotProcessor (5, rack.MakeProcessor (105));
    EXPECT_EQ (player.GetSourceRevision(), revision);
    rack.Run();
    EXPECT_EQ (table->audioSide[3].value, 1.0f);
    EXPECT_EQ (table->audioSide[3].ceil, 1.0f);
}

TEST (PlayerSources, PublishingIsSkippedWhileThePlayerMutexIsBusyElsewhere)
{
    RackFixture rack;
    auto* table = rack.player->GetSourceTable (3);
    table->uiSide[0].value = 0.5f;
    std::atomic<bool> held { false }, release { false };
    std::thread holder ([&] {
        rack.player->playerMutex.lock();
        held = true;
        while (! release)
            std::this_thread::yield();
        rack.player->playerMutex.unlock();
    });
    while (! held)
        std::this_thread::yield();
    table->uiSide[1].value = 0.25f;
    // Must return at once: the holder lets go only after this call and the block, so waiting here
    // would hang the test.
    rack.player->PublishSources();
    rack.Run();
    EXPECT_EQ (table->audioSide[0].value, 1.0f);
    release = true;
    holder.join();
    // Nothing was lost by the skipped call. The next one finds both changes still unpublished and
    // sends them together.
    rack.player->PublishSources();
    rack.Run();
    EXPECT_EQ (table->audioSide[0].value, 0.5f);
    EXPECT_EQ (table->audioSide[1].value, 0.25f);
}

TEST (PlayerSources, PublishAndWaitGivesUpAfterAbout20MillisecondsWithoutAudio)
{
    RackFixture rack;
    const auto start = std::chrono::steady_clock::now();
    // No block runs during the wait, so the counter never moves and the call uses up its full time
    // of about 20 ms.
    rack.player->PublishSourcesAndWait();
    const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    // A 10 ms pause, then at most ten 1 ms looks at the block counter. The upper bound leaves room for a loaded
    // machine's late wake-ups, and still fails a wait that runs on until audio comes.
    EXPECT_GE (elapsed, 19.0);
    EXPECT_LT (elapsed, 100.0);
}

TEST (PlayerLifecycle, DestructionTellsTheObserversAndLeavesTheEngine)
{
    struct Listener : SkelmorEngineObserver
    {
        void Notify (int, const juce::String& text) override { texts.add (text); }
        juce::StringArray texts;
    };
    Listener listener;
    {
        RackFixture rack;
        rack.engine.AddObserver (&listener);
        // Destroyed by hand while the listener is still attached. The engine must remain usable
        // afterwards, since the listener is removed from it next.
        rack.player.reset();
        EXPECT_TRUE (listener.texts.contains ("Destroying Plugin Managers"));
        rack.engine.RemoveObserver (&listener);
    }
}
