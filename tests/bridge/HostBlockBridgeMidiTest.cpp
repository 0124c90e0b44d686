/*
 * Drives a host block bridge through a test rig and checks which MIDI messages and parameter
 * changes reach the engine, where they land, and what comes back to the host. Host blocks go in
 * through rig.Midi or rig.Block; a PassThroughSink stands in for the engine and records what it
 * receives. The engine works in internal blocks of 128 frames, so an expected position follows
 * from how many frames were collected before the event. Refused blocks, bypass, resets and a
 * change of engine rate are covered too, chiefly for notes and pedals that would otherwise stay
 * on.
 */
#include "tests/bridge/BridgeRig.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
    using Message = std::vector<int>;

    // A message at a frame of a host block, used both for what a test sends and for what the host
    // gets back.
    struct Timed
    {
        int position;
        Message message;
        bool operator== (const Timed&) const = default;
    };

    // Narrows the int lists to raw bytes, so tests can write messages without casts. JUCE places
    // an event after those already at the same position, so simultaneous events keep the order of
    // the list, which several expectations depend on.
    juce::MidiBuffer MidiOf (const std::vector<Timed>& events)
    {
        juce::MidiBuffer midi;
        for (const auto& e : events)
        {
            std::vector<juce::uint8> bytes (e.message.begin(), e.message.end());
            midi.addEvent (bytes.data(), (int) bytes.size(), e.position);
        }
        return midi;
    }

    std::vector<Timed> EventsOf (const juce::MidiBuffer& midi)
    {
        std::vector<Timed> events;
        for (const auto event : midi)
            events.push_back ({ event.samplePosition, Message (event.data, event.data + event.numBytes) });
        return events;
    }

    // What the engine received, as (engine block, position, message, made from a host parameter).
    struct Received
    {
        // Counts from 0 the blocks the sink ran to the end; a refused block uses up no number.
        int block;
        int position;
        Message message;
        bool generated;
        bool operator== (const Received&) const = default;
    };

    // Copies numBytes bytes rather than the sink's whole three-byte array, so a program change
    // compares as two bytes without a trailing zero. Messages here must therefore be at most three
    // bytes long.
    std::vector<Received> ReceivedBy (const PassThroughSink& sink)
    {
        std::vector<Received> received;
        for (const auto& e : sink.events)
            received.push_back ({ e.block, e.position, Message (e.bytes.begin(), e.bytes.begin() + e.numBytes),
                                  e.generated });
        return received;
    }

    // GoogleTest finds this operator through the argument's namespace and prints readable events
    // when lists differ, instead of raw object bytes.
    std::ostream& operator<< (std::ostream& out, const Received& r)
    {
        out << "{block " << r.block << " @" << r.position << ":";
        for (const int b : r.message)
            out << " " << b;
        return out << (r.generated ? " generated}" : "}");
    }

    std::ostream& operator<< (std::ostream& out, const Timed& t)
    {
        out << "{@" << t.position << ":";
        for (const int b : t.message)
            out << " " << b;
        return out << "}";
    }
}

TEST (HostBlockBridgeParameters, BecomeControllerChangesOnChannelOneAtTheBlockStart)
{
    struct Case { float value; int controllerValue; };
    // The value is limited to 0..1, scaled by 127 and rounded: 0.25 gives 31.75 and so 32, 0.5
    // gives 63.5 and so 64. NaN needs a case of its own because every ordering comparison with it
    // is false, yet it must come out as 0.
    const Case cases[] { { 0.0f, 0 }, { 0.25f, 32 }, { 0.5f, 64 }, { 1.0f, 127 }, { 1.7f, 127 }, { -0.2f, 0 },
                         { std::numeric_limits<float>::quiet_NaN(), 0 } };

    for (const auto& c : cases)
    {
        BridgeRig rig;
        rig.bridge.prepareToPlay (44100, 128);
        rig.SetParameter (3, c.value);
        // 128 frames at 44100 Hz complete exactly one internal block, so the change reaches the
        // sink within this call.
        rig.Midi ({}, 128);

        EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { 0, 0, { 0xB0, 3, c.controllerValue }, true } }))
            << "value " << c.value;
        // Parameter numbers start at 1 and flags at 0, so parameter 3 owns flag 2.
        EXPECT_FALSE (rig.changed[2]) << "the change flag is taken";
        EXPECT_EQ (rig.sink.lastControllers, (std::vector<std::pair<int, int>> { { 3, c.controllerValue } }));
    }
}

TEST (HostBlockBridgeParameters, SeveralChangesGoOutInIndexOrderWithTheLastValue)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 128);
    rig.SetParameter (7, 0.1f);
    rig.SetParameter (3, 0.9f);
    // Replaces 0.1 before a block has run, so parameter 7 yields one message, not two.
    rig.SetParameter (7, 1.0f);
    rig.Midi (MidiOf ({ { 0, { 0x90, 40, 90 } }, { 5, { 0xB0, 7, 11 } } }), 128);

    // At position 0 the host's own note stays ahead of the generated changes, which go out as 3
    // then 7 although 7 was set first. 0.9 * 127 = 114.3 gives 114. The host's controller 7 at
    // position 5 follows the generated one and so has the last word.
    EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { 0, 0, { 0x90, 40, 90 }, false },
                                                               { 0, 0, { 0xB0, 3, 114 }, true },
                                                               { 0, 0, { 0xB0, 7, 127 }, true },
                                                               { 0, 5, { 0xB0, 7, 11 }, false } }));
}

TEST (HostBlockBridgeParameters, ArriveInTheInternalBlockBeingCollected)
{
    // The position is where collection stands when the parameter is set. In the last case 300
    // frames have arrived; two internal blocks took 256 of them, which leaves 44 in the third.
    struct Case { int hostRate; int blockSize; int blocksBefore; int position; };
    // 100 frames collected at 44100 Hz are engine position 100; 200 frames at 96000 Hz are position 100.
    const Case cases[] { { 44100, 100, 1, 100 }, { 96000, 100, 2, 100 }, { 44100, 100, 3, 44 } };

    for (const auto& c : cases)
    {
        BridgeRig rig;
        rig.bridge.prepareToPlay (c.hostRate, c.blockSize);
        for (int b = 0; b < c.blocksBefore; ++b)
            rig.Midi ({}, c.blockSize);

        // As finished blocks are numbered from 0, their count is also the index of the block now
        // being filled.
        const int blocksSoFar = rig.sink.blocks;
        rig.SetParameter (5, 0.5f);
        while (rig.sink.blocks == blocksSoFar)
            rig.Midi ({}, c.blockSize);

        EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { blocksSoFar, c.position, { 0xB0, 5, 64 }, true } }))
            << c.hostRate << " Hz after " << c.blocksBefore << " blocks";
    }
}

// The chain must learn every value the host set, so changes that could not reach it are sent again later.
TEST (HostBlockBridgeParameters, ChangesThatCouldNotReachTheEngineAreSentLater)
{
    {
        BridgeRig rig;
        rig.SetParameter (2, 1.0f);
        rig.Midi ({}, 128);
        EXPECT_TRUE (rig.changed[1]) << "unprepared, the change waits";

        rig.bridge.prepareToPlay (44100, 128);
        rig.Midi ({}, 128);
        EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { 0, 0, { 0xB0, 2, 127 }, true } }));
    }

    // The two flags fail at different points: audioBusy refuses the audio lock, interfaceBusy
    // makes the engine call itself return false. The change must survive both.
    for (const auto skip : { &PassThroughSink::audioBusy, &PassThroughSink::interfaceBusy })
    {
        BridgeRig rig;
        rig.bridge.prepareToPlay (44100, 128);
        rig.SetParameter (9, 0.25f);
        rig.sink.*skip = true;
        rig.Midi ({}, 128);
        rig.Midi ({}, 128);
        rig.sink.*skip = false;
        rig.Midi ({}, 128);

        // Two refused blocks still lead to a single message, and it carries index 0 because the
        // sink never counted them.
        EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { 0, 0, { 0xB0, 9, 32 }, true } }));
    }
}

TEST (HostBlockBridgeMidi, HostEventsLandAtTheirEnginePositions)
{
    struct Case
    {
        const char* name;
        int hostRate;
        int blockSize;
        std::vector<Timed> events;
        std::vector<Received> expected;
    };

    // At 96000 Hz two host frames make one engine frame, so frame 200 lands at 100. In a 256-frame
    // block at 44100 Hz, frame 130 is position 130 - 128 = 2 of the second internal block. A
    // 128-frame block holds frames 0 to 127, so an event at 128 is dropped, while one at -3 is
    // moved up to 0.
    const std::vector<Case> cases {
        { "a 256-frame block at 96000 Hz from fill 0", 96000, 256, { { 200, { 0x90, 1, 1 } } },
          { { 0, 100, { 0x90, 1, 1 }, false } } },
        { "two internal blocks in one host block", 44100, 256, { { 5, { 0x90, 1, 1 } }, { 130, { 0x90, 2, 2 } } },
          { { 0, 5, { 0x90, 1, 1 }, false }, { 1, 2, { 0x90, 2, 2 }, false } } },
        { "events past the block's end go nowhere", 44100, 128, { { 127, { 0x90, 1, 1 } }, { 128, { 0x90, 2, 2 } } },
          { { 0, 127, { 0x90, 1, 1 }, false } } },
        { "events before the block start at position 0", 44100, 128, { { -3, { 0x90, 1, 1 } } },
          { { 0, 0, { 0x90, 1, 1 }, false } } },
        { "a program change and controllers are listed", 44100, 128,
          { { 1, { 0xC2, 7 } }, { 2, { 0xB5, 74, 10 } }, { 3, { 0xC0, 9 } } },
          { { 0, 1, { 0xC2, 7 }, false }, { 0, 2, { 0xB5, 74, 10 }, false }, { 0, 3, { 0xC0, 9 }, false } } },
    };

    for (const auto& c : cases)
    {
        BridgeRig rig;
        rig.bridge.prepareToPlay (c.hostRate, c.blockSize);
        rig.Midi (MidiOf (c.events), c.blockSize);
        EXPECT_EQ (ReceivedBy (rig.sink), c.expected) << c.name;
    }

    // The block's program and controller list carry no channel: program 9 on channel 1 replaces
    // program 7 on channel 3, and the controller sent on channel 6 is listed just as 74 with value
    // 10.
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 128);
    rig.Midi (MidiOf ({ { 1, { 0xC2, 7 } }, { 2, { 0xB5, 74, 10 } }, { 3, { 0xC0, 9 } } }), 128);
    EXPECT_EQ (rig.sink.lastProgram, 9) << "the last program change wins";
    EXPECT_EQ (rig.sink.lastControllers, (std::vector<std::pair<int, int>> { { 74, 10 } }));
}

TEST (HostBlockBridgeMidi, AZeroLengthBlockPlacesItsMidiAtTheCurrentFill)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 100);
    rig.Midi ({}, 100);
    // Frame 0 already lies at the end of an empty block, yet the event must not be dropped as one
    // past the end of a longer block is. It takes position 100, the fill left by the first call,
    // and waits for the next block to complete the 128 frames.
    const auto out = rig.Midi (MidiOf ({ { 0, { 0x90, 60, 1 } } }), 0);
    EXPECT_TRUE (out.isEmpty());
    rig.Midi ({}, 100);

    EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { 0, 100, { 0x90, 60, 1 }, false } }));
}

TEST (HostBlockBridgeMidi, EngineMidiReachesTheHostAtTheFrameThatCompletesTheInternalBlock)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 100);
    // The sink merges posted events with its echo by position when its output is taken, so
    // position 3 goes ahead of the echo at 10.
    rig.sink.posted = MidiOf ({ { 3, { 0x91, 70, 80 } } });

    EXPECT_TRUE (rig.Midi (MidiOf ({ { 10, { 0x90, 60, 100 } } }), 100).isEmpty()) << "no internal block yet";
    const auto out = rig.Midi ({}, 100);
    // The 128th frame arrives at frame 27 of the second block; in the engine's order: its own event at position 3
    // before the echo of the host's event at 10.
    EXPECT_EQ (EventsOf (out), (std::vector<Timed> { { 27, { 0x91, 70, 80 } }, { 27, { 0x90, 60, 100 } } }));

    // In a long host block the MIDI leaves where the internal block's input ended, not at the block's start.
    BridgeRig longBlocks;
    // 30 frames are collected first, so the internal block needs 98 more and ends at index 97 of
    // the long block. The long block completes further internal blocks as well, but the sink
    // clears its posted MIDI once taken, so one position is expected.
    longBlocks.bridge.prepareToPlay (44100, 512);
    longBlocks.Midi ({}, 30);
    longBlocks.sink.posted = MidiOf ({ { 0, { 0x90, 64, 90 } } });
    std::vector<int> positions;
    for (const auto event : longBlocks.Midi ({}, 512))
        positions.push_back (event.samplePosition);
    EXPECT_EQ (positions, (std::vector<int> { 97 }));
}

TEST (HostBlockBridgeMidi, UnpreparedOnlyReleasesReachTheHost)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 128);
    rig.Midi (MidiOf ({ { 0, { 0x90, 60, 100 } } }), 128);   // echoed to the host: note 60 sounds there
    rig.bridge.releaseResources();

    const auto out = rig.Midi (MidiOf ({ { 4, { 0x90, 61, 100 } } }), 128);
    // The new note 61 is swallowed, and only the release of note 60 comes out, at position 0
    // rather than at the incoming event's frame 4.
    EXPECT_EQ (EventsOf (out), (std::vector<Timed> { { 0, { 0x80, 60, 0 } } }));
}

TEST (HostBlockBridgeMidi, SwitchingBypassReleasesWhatWasLeftOn)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 128);
    // The sink echoes both messages, so the host is left with note 60 sounding and the sustain
    // pedal down.
    rig.Midi (MidiOf ({ { 0, { 0x90, 60, 100 } }, { 1, { 0xB0, 64, 127 } } }), 128);

    // Into bypass: the engine's notes are released ahead of the host MIDI that now passes through.
    const auto bypassed = rig.Midi (MidiOf ({ { 5, { 0x91, 62, 90 } } }), 128, true);
    EXPECT_EQ (EventsOf (bypassed), (std::vector<Timed> { { 0, { 0x80, 60, 0 } }, { 0, { 0xB0, 64, 0 } },
                                                          { 5, { 0x91, 62, 90 } } }));
    EXPECT_GE (rig.sink.playerResets, 1);

    // And out again: what passed through while bypassed is released.
    const auto processed = rig.Midi ({}, 128);
    // The note that passed through on channel 2 must be released on channel 2, hence 0x81.
    EXPECT_EQ (EventsOf (processed), (std::vector<Timed> { { 0, { 0x81, 62, 0 } } }));
}

TEST (HostBlockBridgeMidi, MoreThan128NotesLeftOnAreEachReleasedOnceWithAllNotesOff)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 128);
    std::vector<Timed> notes;
    for (int note = 0; note < 128; ++note)
        notes.push_back ({ 0, { 0x93, note, 1 } });
    // Strikes note 5 a second time, which brings the channel to 129 note-ons, one above the limit.
    notes.push_back ({ 0, { 0x93, 5, 1 } });
    rig.Midi (MidiOf (notes), 128);

    const auto out = EventsOf (rig.Midi ({}, 128, true));
    // One release for each of the 128 notes plus a closing all notes off (controller 123), which
    // covers the second strike of note 5.
    ASSERT_EQ (out.size(), 129u);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ (out[(size_t) note], (Timed { 0, { 0x83, note, 0 } }));
    EXPECT_EQ (out[128], (Timed { 0, { 0xB3, 123, 0 } }));
}

// Note-offs in MIDI that never reached the engine are sent once it runs again, ahead of the block's own MIDI.
TEST (HostBlockBridgeMidi, NoStuckNotesAfterSkippedBlocks)
{
    enum class Skip { audioBusy, interfaceBusy, playerResetPending, bypassed };

    for (const auto skip : { Skip::audioBusy, Skip::interfaceBusy, Skip::playerResetPending, Skip::bypassed })
    {
        BridgeRig rig;
        // With the echo off, nothing the engine receives counts as sounding at the host, so the
        // test sees only the engine's side.
        rig.sink.echoMidi = false;
        rig.bridge.prepareToPlay (44100, 128);
        rig.Midi (MidiOf ({ { 0, { 0x90, 60, 100 } }, { 0, { 0x90, 64, 100 } }, { 0, { 0xB0, 64, 127 } } }), 128);

        rig.sink.audioBusy = skip == Skip::audioBusy;
        rig.sink.interfaceBusy = skip == Skip::interfaceBusy;
        rig.sink.playerBusy = skip == Skip::playerResetPending;
        // The player must be busy before this call; otherwise the reset would succeed at once and
        // no block would be skipped.
        if (skip == Skip::playerResetPending)
            rig.bridge.reset();

        // The engine misses a release, a pedal lift and a new note. The first two must be made up
        // for later; note 67 must not be struck late.
        const auto skipped = MidiOf ({ { 3, { 0x80, 60, 0 } }, { 4, { 0xB0, 64, 0 } }, { 5, { 0x90, 67, 100 } } });
        rig.Midi (skipped, 128, skip == Skip::bypassed);
        EXPECT_EQ (rig.sink.blocks, 1) << (int) skip;

        rig.sink.audioBusy = rig.sink.interfaceBusy = rig.sink.playerBusy = false;
        rig.sink.events.clear();
        rig.Midi (MidiOf ({ { 9, { 0x80, 64, 0 } } }), 128);

        // The owed releases come first, at position 0. Note 64 gets none there, because the host
        // was still holding it; its own note-off at 9 ends it.
        EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { 1, 0, { 0x80, 60, 0 }, false },
                                                                   { 1, 0, { 0xB0, 64, 0 }, false },
                                                                   { 1, 9, { 0x80, 64, 0 }, false } }))
            << (int) skip;

        rig.sink.events.clear();
        rig.Midi ({}, 128);
        EXPECT_TRUE (rig.sink.events.empty()) << (int) skip << ": released once";
    }
}

TEST (HostBlockBridgeMidi, ANoteStruckAgainAfterADroppedReleaseStaysStruck)
{
    BridgeRig rig;
    rig.sink.echoMidi = false;
    rig.bridge.prepareToPlay (44100, 128);
    rig.Midi (MidiOf ({ { 0, { 0x90, 60, 100 } } }), 128);
    rig.sink.audioBusy = true;
    rig.Midi (MidiOf ({ { 0, { 0x80, 60, 0 } } }), 128);
    rig.sink.audioBusy = false;
    rig.sink.events.clear();
    rig.Midi (MidiOf ({ { 2, { 0x90, 60, 50 } } }), 128);
    rig.Midi (MidiOf ({ { 2, { 0x80, 60, 0 } } }), 128);

    // The owed release has to precede the new strike at 2. Sent after it, or repeated in a later
    // block, it would cut off the note the host has just struck again.
    EXPECT_EQ (ReceivedBy (rig.sink), (std::vector<Received> { { 1, 0, { 0x80, 60, 0 }, false },
                                                               { 1, 2, { 0x90, 60, 50 }, false },
                                                               { 2, 2, { 0x80, 60, 0 }, false } }));
}

TEST (HostBlockBridgeReset, RunsAtOnceWhenTheCallbackLockIsFreeElseAtTheNextBlock)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 100);
    rig.Midi ({}, 100);
    rig.bridge.reset();
    EXPECT_EQ (rig.sink.playerResets, 1);
    // The 100 frames already collected are discarded, so filling starts over.
    EXPECT_EQ (rig.sink.buffered, 0);

    std::atomic<bool> held { false }, release { false };
    std::thread host ([&]
    {
        // The lock must be held by another thread: a JUCE critical section is re-entrant, so this
        // test's own thread could still take it.
        const juce::ScopedLock lock (rig.callbackLock);
        held = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! held)
        std::this_thread::yield();

    rig.bridge.reset();
    EXPECT_EQ (rig.sink.playerResets, 1) << "the audio callback holds the lock";
    // Must come before the join, since the host thread spins until it sees this flag.
    release = true;
    host.join();

    rig.Midi ({}, 100);
    EXPECT_EQ (rig.sink.playerResets, 2);
}

TEST (HostBlockBridgeReset, APlayerResetIsRetriedAndBlocksStaySilentMeanwhile)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (44100, 128);
    rig.sink.playerBusy = true;
    rig.bridge.reset();

    std::vector<std::vector<float>> channels (2, std::vector<float> (128, 0.5f));
    for (int block = 0; block < 3; ++block)
    {
        rig.Block (channels, 0, 128);
        EXPECT_TRUE (std::all_of (channels[0].begin(), channels[0].end(), [] (float s) { return s == 0.0f; }));
        // The block is processed in place, so the silence written into the channel must be
        // replaced with input before the next call.
        std::fill (channels[0].begin(), channels[0].end(), 0.5f);
    }
    EXPECT_EQ (rig.sink.blocks, 0);

    rig.sink.playerBusy = false;
    rig.Block (channels, 0, 128);
    EXPECT_EQ (rig.sink.playerResets, 1);
    EXPECT_EQ (rig.sink.blocks, 1);
    // Heard one host frame short of an engine block later, as every block is.
    EXPECT_EQ (channels[0][126], 0.0f);
    // The 128th input frame completes the internal block, so the first input sample comes out at
    // index 127.
    EXPECT_EQ (channels[0][127], 0.5f);
}

TEST (HostBlockBridgeReset, AChangeOfEngineRateRestartsTheConverter)
{
    BridgeRig rig;
    rig.bridge.prepareToPlay (48000, 128);
    EXPECT_EQ (rig.bridge.GetHostFramesPerBlock(), 128);
    rig.Midi (MidiOf ({ { 0, { 0x90, 60, 100 } } }), 128);

    // Overrides the rate the sink was prepared with; the bridge has to notice it at the next
    // block, without another prepareToPlay.
    rig.sink.fixedProcessingRate = 44100;
    const auto out = rig.Midi ({}, 128);
    // 128 engine frames at 44100 Hz last 128 * 48000 / 44100 = 139.3 host frames, given as 139.
    EXPECT_EQ (rig.bridge.GetHostFramesPerBlock(), 139);
    EXPECT_DOUBLE_EQ (rig.sink.rateRatio, 48000.0 / 44100.0);
    EXPECT_EQ (EventsOf (out), (std::vector<Timed> { { 0, { 0x80, 60, 0 } } })) << "the host's notes are released";
}
