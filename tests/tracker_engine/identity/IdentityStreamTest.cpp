/*
 * Drives the identity stage with a scripted inner engine and synthesized plucks, and checks which
 * note key comes out in each hop. ReStrikeHop first runs a script in which the inner stages report
 * the low note unbroken and finds the hop where the stage gives it a fresh key. The tests then
 * script an inner restart 11 hops later and compare the keys with the onset test on and bypassed.
 * The factory test and the last test build their engine through identity::Create instead, so the
 * last one hears the real inner stages.
 */
#include "tests/support/pluck/GuitarPhrases.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/octave/RestrikeScenario.h"
#include "tracker_engine/stages/identity/IdentityStream.h"
#include "tracker_engine/stages/octave/OctaveStream.h"
#include "tracker_engine/stages/octave/RestrikeIdentityMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
    // The first key handed out after a start. Each run builds its own stream, so the same value
    // can be expected again in every run; reusing a stream would move the count on.
    constexpr uint64_t kFirstFresh = octave::RestrikeIdentityMap::kKeyFlag + 1;

    // The stream owns the scripted engine, so the script alone decides what the inner stages
    // report, while the audio still decides what the stream measures.
    std::unique_ptr<live::TrackerEngine> Around (int32_t rate, std::vector<ScriptedNote> script, bool bypass)
    {
        return std::make_unique<identity::Stream> (std::make_unique<ScriptedTrackerEngine> (std::move (script)), rate,
                                                   bypass);
    }

    // Script and audio are independent here: a restart in the script needs no pluck in the input,
    // which is how the tests tell a false restart from a real one. The result holds one frame per
    // hop, indexed from 0.
    std::vector<TrackerFrame> Hear (int32_t rate, const std::vector<float>& input, std::vector<ScriptedNote> script,
                                    bool bypass)
    {
        auto stream = Around (rate, std::move (script), bypass);
        return StageInvariants::Run (*stream, input.data(), input.size(), 512);
    }

    // The hop at which E2, plucked again at replucks[0] under a ringing E3, is re-struck while the inner stages report
    // it unbroken.
    int32_t ReStrikeHop (int32_t rate, const std::vector<float>& input)
    {
        // The script has no restart here, so a fresh key can only come from the stream. Callers
        // assert that the hop is above 0 before they use it as an index.
        return restrike_test::FirstHopWith (Hear (rate, input, restrike_test::Script (rate), false),
                                            restrike_test::kLow, kFirstFresh);
    }
}

// Each profile is tried at the rates that decide its answer. Profile 0 gives neither stream, 1 the
// octave stream, 2 the identity stream with its onset test bypassed; 3 and the out-of-range -1 and
// 100 give the identity stream with the test on.
TEST (IdentityStream, FactoryWrapsTheOctaveEngineOrHandsItBack)
{
    struct Case
    {
        int profile;
        double rate;
        enum { inner, octaveStream, identityStream } answer;
        // Compared only when the answer is identityStream.
        bool bypass;
    };
    const std::vector<Case> cases {
        { 0, 44100.0, Case::inner, false },
        { 1, 48000.0, Case::octaveStream, false },
        { 2, 44100.0, Case::identityStream, true },
        { 3, 48000.0, Case::identityStream, false },
        { 4, 44100.0, Case::identityStream, false },
        { -1, 44100.0, Case::identityStream, false },
        { 100, 48000.0, Case::identityStream, false },
        { 1, 44100.25, Case::inner, false },
        { 2, 44100.25, Case::inner, false },
        { 3, 47999.75, Case::inner, false },
    };
    for (const auto& c : cases)
    {
        const auto engine = identity::Create (c.profile, "", c.rate);
        ASSERT_NE (engine, nullptr);
        const auto* octaveStream = dynamic_cast<const octave::Stream*> (engine.get());
        const auto* identityStream = dynamic_cast<const identity::Stream*> (engine.get());
        // Both casts are checked for every case, so an identity stream that also passed as an
        // octave stream would fail here.
        EXPECT_EQ (octaveStream != nullptr, c.answer == Case::octaveStream) << c.profile << " at " << c.rate;
        EXPECT_EQ (identityStream != nullptr, c.answer == Case::identityStream) << c.profile << " at " << c.rate;
        if (octaveStream != nullptr)
        {
            EXPECT_TRUE (octaveStream->Refiner().KeepsHistory());
            EXPECT_EQ (octaveStream->Refiner().Decision().mode, octave::kGuardedDecision.mode);
            EXPECT_EQ (octaveStream->Refiner().Decision().limitA, octave::kGuardedDecision.limitA);
        }
        if (identityStream != nullptr)
        {
            EXPECT_EQ (identityStream->BypassesOnsetTest(), c.bypass) << c.profile;
        }
    }
    // Half a hertz off the rate throws, while the quarter of a hertz off in the table still gives
    // an engine without either stream.
    EXPECT_THROW (identity::Create (3, "", 44100.5), std::invalid_argument);
}

// One pluck must give one new key. The inner restart that follows has no attack of its own in the
// audio, so its key must not reach the output, whether or not the onset test runs.
TEST (IdentityStream, OnePluckUnderARingingUpperNoteStaysOneNewNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        const auto input = restrike_test::Render (rate, { 1.0 }, 1.3);
        const int32_t restrike = ReStrikeHop (rate, input);
        ASSERT_GT (restrike, 0);
        // Hop k ends at sample (k + 1) * 128, so the re-strike cannot be reported before the pluck
        // at 1 s. At 44.1 kHz hop 343 ends at 0.998 s and would fail; hop 344 ends at 1.001 s.
        EXPECT_GT (static_cast<double> (restrike + 1) * live::kHopLength / rate, 1.0);

        // The inner stages start a note of their own 11 hops (about 30 ms) after the re-strike.
        const int32_t restart = restrike + 11;
        for (const bool bypass : { false, true })
        {
            const auto frames = Hear (rate, input, restrike_test::Script (rate, restart), bypass);
            EXPECT_EQ (restrike_test::FirstHopWith (frames, restrike_test::kLow, kFirstFresh), restrike);
            // Runs through the restart hop to the end of the input, so a key that changes back
            // later fails too. The assertion stops at the first wrong hop.
            for (size_t k = static_cast<size_t> (restrike); k < frames.size(); ++k)
                ASSERT_EQ (restrike_test::KeyAt (frames[k], restrike_test::kLow), kFirstFresh)
                    << "hop " << k << (bypass ? ", onset test bypassed" : "");
        }
    }
}

TEST (IdentityStream, ASecondAttackAfterTheReStrikeKeepsTheNewNoteApart)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        // Found with a single pluck, because the time of the second one is derived from this hop.
        const int32_t restrike = ReStrikeHop (rate, restrike_test::Render (rate, { 1.0 }, 1.3));
        ASSERT_GT (restrike, 0);
        const double restrikeSeconds = static_cast<double> (restrike + 1) * live::kHopLength / rate;

        // The low string plucked once more 15 ms after the re-strike, and the inner stages starting a note 30 ms
        // after it: two plucks, two notes, unless the onset test is bypassed.
        const auto input = restrike_test::Render (rate, { 1.0, restrikeSeconds + 0.015 }, 1.3);
        const int32_t restart = restrike + 11;
        for (const bool bypass : { false, true })
        {
            const auto frames = Hear (rate, input, restrike_test::Script (rate, restart), bypass);
            // The second pluck comes after the re-strike hop has ended and must not move it. If it
            // did, the hop indices below would point at the wrong frames.
            ASSERT_EQ (restrike_test::FirstHopWith (frames, restrike_test::kLow, kFirstFresh), restrike);
            // The second attack alone changes nothing: the fresh key stays until the inner stages
            // start their note.
            EXPECT_EQ (restrike_test::KeyAt (frames[static_cast<size_t> (restart - 1)], restrike_test::kLow), kFirstFresh);
            // With the onset test on, the inner note's own key passes through from the restart on.
            // Bypassed, the restart is merged into the re-struck note, as after a single pluck.
            const uint64_t expected = bypass ? kFirstFresh : ScriptedTrackerEngine::KeyOf (2);
            for (size_t k = static_cast<size_t> (restart); k < static_cast<size_t> (restart) + 20; ++k)
                EXPECT_EQ (restrike_test::KeyAt (frames[k], restrike_test::kLow), expected)
                    << "hop " << k << (bypass ? ", onset test bypassed" : "");
        }
    }
}

// The invariants mean little unless both the re-strike and the merge happen within the input, so a
// direct run proves this before CheckAll.
TEST (IdentityStream, KeepsEveryInvariantOfAStage)
{
    const int32_t rate = 44100;
    const auto input = restrike_test::Render (rate, { 0.3 }, 0.45);
    const int32_t restrike = ReStrikeHop (rate, input);
    ASSERT_GT (restrike, 0) << "the input does not exercise the identity map";
    for (const bool bypass : { false, true })
    {
        // The merge's onset measurement runs within the input too.
        StageInvariants::Setup setup {
            [bypass, rate] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                // Rate and bypass are captured by value, so the factory can build any number of
                // equal stages.
                return std::make_unique<identity::Stream> (std::move (inner), rate, bypass);
            },
            restrike_test::Script (rate, restrike + 11), input
        };
        const auto frames = StageInvariants::Run (*setup.build (std::make_unique<ScriptedTrackerEngine> (setup.script)),
                                                  setup.input.data(), setup.input.size(), 128);
        // One hop past the inner restart at restrike + 11. The fresh key still standing here shows
        // that the merge took place, in both modes.
        EXPECT_EQ (restrike_test::KeyAt (frames[static_cast<size_t> (restrike) + 12], restrike_test::kLow), kFirstFresh);
        StageInvariants::CheckAll (setup);
    }
}

// The re-strike rule counts two accepted hops of three even in the hop a note ends, so on the plucked octave shapes
// the B3 under A4 leaves with a fresh key for its last hop only: the one-hop note that kind 1 adds to what kind 0 (the
// neighbors engine inside) hears. The rule leaves no room to wait for a later hop.
TEST (IdentityStream, ReStrikesAHeldNoteInTheHopItEnds)
{
    const auto recording = GuitarPhrases::Dyads (48000, true);
    const auto stream = identity::Create (3, std::string(), 48000.0);
    const auto frames = StageInvariants::Run (*stream, recording.mono.data(), recording.mono.size(), 512);
    // Pitches are matched by nearest whole note. 0 means that no note of that pitch sounds in the
    // frame.
    const auto keyAt = [] (const TrackerFrame& frame, long key) {
        for (int32_t i = 0; i < frame.count; ++i)
            if (std::lround (frame.notes[i].pitch) == key)
                return frame.notes[i].key;
        return uint64_t { 0 };
    };
    int32_t fresh = 0;
    // The first and last frames are left out, since each hop is compared with both neighbors.
    for (size_t k = 1; k + 1 < frames.size(); ++k)
        for (int32_t i = 0; i < frames[k].count; ++i)
        {
            const auto& note = frames[k].notes[i];
            const long key = std::lround (note.pitch);
            // A fresh key counts only in its first hop: one that the same pitch already had in the
            // hop before is a note going on.
            if ((note.key & octave::RestrikeIdentityMap::kKeyFlag) == 0 || keyAt (frames[k - 1], key) == note.key)
                continue;
            ++fresh;
            SCOPED_TRACE (testing::Message() << "fresh key at hop " << k);
            EXPECT_EQ (key, 59);
            // Stricter than a changed key: no note at all may sound at this pitch in the next hop.
            EXPECT_EQ (keyAt (frames[k + 1], key), 0u);
        }
    EXPECT_EQ (fresh, 1);
}
