/*
 * Checks when an upper note may change pitch under a re-struck bass, from the factory down to the
 * gate. The gate tests hand MovementGate an inner and an outward frame per hop and read the
 * outward frame, which it edits in place. The stream tests wrap movement::Stream around a scripted
 * engine with constant pitches, so a pitch that leaves the script must come from the stage. Keys
 * link a note across hops, and a new bass key stands for a new attack.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/chord/ChordStream.h"
#include "tracker_engine/stages/movement/MovementGate.h"
#include "tracker_engine/stages/movement/MovementStream.h"
#include "tracker_engine/stages/trial/LegatoStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace
{
    constexpr int32_t kRate = 44100;
    constexpr int32_t kHop = 128;

    // Notes are stored in list order, which lets the gate tests read the upper voice as notes[1];
    // time counts samples, not hops.
    TrackerFrame Frame (uint64_t time, std::initializer_list<std::pair<uint64_t, float>> notes)
    {
        TrackerFrame frame;
        frame.header = time;
        for (const auto& [key, pitch] : notes)
            frame.notes[frame.count++] = { key, pitch, static_cast<float> (live::NoteFrequency (pitch)) };
        return frame;
    }

    const TrackerNote* Find (const TrackerFrame& frame, uint64_t key)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].key == key)
                return &frame.notes[i];
        return nullptr;
    }

    // Renders from sample 0 on each call and pushes only the last length samples, so adjoining
    // calls feed one continuous tone instead of a new attack per hop. Hop 2 renders 256 samples
    // and pushes 128 to 255.
    void PushTone (movement::MovementGate& gate, int32_t note, int64_t from, int64_t length)
    {
        const auto audio = RenderHarmonicTones ({ { note, 0.3f, 0, 5.0f } }, from + length, kRate);
        for (int64_t n = from; n < from + length; ++n)
            gate.PushSample (audio[static_cast<size_t> (n)]);
    }
}

TEST (MovementStageTest, TheFactoryDelegatesWrapsOrRejects)
{
    EXPECT_NE (dynamic_cast<trial::LegatoStream*> (movement::Create (0, "", 44100.0).get()), nullptr);
    EXPECT_NE (dynamic_cast<chord::Stream*> (movement::Create (1, "", 48000.0).get()), nullptr);
    EXPECT_NE (dynamic_cast<movement::Stream*> (movement::Create (2, "", 48000.0).get()), nullptr);
    struct Case
    {
        int profile;
        double rate;
        const char* text;
    };
    // The third case has both a bad profile and a bad rate and expects the rate message, so the
    // rate has to be checked first.
    const Case cases[] { { 3, 44100.0, "Unknown bass movement profile." },
                         { -1, 48000.0, "Unknown bass movement profile." },
                         { 3, 22050.0, "Choose a 44.1 or 48 kHz guitar input." },
                         { 1, 22050.0, "Choose a 44.1 or 48 kHz guitar input." } };
    for (const auto& c : cases)
    {
        try
        {
            movement::Create (c.profile, "", c.rate);
            ADD_FAILURE() << c.profile;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), c.text) << c.profile;
        }
    }
}

TEST (MovementGateTest, WindowIsAQuarterOf31Milliseconds)
{
    // 0.031 * 44100 / 4 is 341.775, which has to round up to 342; at 48000 the result is exactly
    // 372.
    EXPECT_EQ (movement::MovementGate (44100).WindowLength(), 342);
    EXPECT_EQ (movement::MovementGate (48000).WindowLength(), 372);
}

TEST (MovementGateTest, SmallOrUnprovokedRePitchesStand)
{
    // No samples are pushed: with the bass key unchanged, both re-pitches stand without evidence
    // from audio. Even hop 1, where the keys first appear, must not count as a re-attack.
    movement::MovementGate gate (kRate);
    for (int32_t hop = 1; hop <= 20; ++hop)
    {
        const uint64_t t = static_cast<uint64_t> (hop) * kHop;
        const auto inner = Frame (t, { { 1, 45.0f }, { 2, 59.0f } });
        auto small = Frame (t, { { 1, 45.0f }, { 2, 59.4f } });
        gate.Apply (inner, small);
        EXPECT_EQ (small.notes[1].pitch, 59.4f) << "under half a semitone";
        auto stepped = Frame (t, { { 1, 45.0f }, { 2, 60.0f } });
        gate.Apply (inner, stepped);
        EXPECT_EQ (stepped.notes[1].pitch, 60.0f) << "no re-attack below: accepted from its first hop";
    }
}

TEST (MovementGateTest, ARePitchAtALowerReAttackWaitsForTheEnergyComparison)
{
    // The bass is struck again under a new key at hop 10 while the top note is re-pitched from 59 to 60; the audio
    // carries either pitch.
    for (const int32_t sounding : { 60, 59 })
    {
        movement::MovementGate gate (kRate);
        std::vector<float> pitches;
        for (int32_t hop = 1; hop <= 30; ++hop)
        {
            // The samples go in before Apply, so the gate judges the hop with that hop's audio
            // already received.
            PushTone (gate, sounding, (hop - 1) * kHop, kHop);
            const uint64_t t = static_cast<uint64_t> (hop) * kHop;
            const uint64_t bassKey = hop < 10 ? 1 : 3;
            const auto inner = Frame (t, { { bassKey, 45.0f }, { 2, 59.0f } });
            auto out = Frame (t, { { bassKey, 45.0f }, { 2, hop >= 10 ? 60.0f : 59.0f } });
            gate.Apply (inner, out);
            pitches.push_back (out.notes[1].pitch);
        }
        // 0.016 s is 705.6 samples: the inner pitch for hops 10 to 15, the decision at hop 16.
        for (int32_t hop = 10; hop <= 15; ++hop)
            EXPECT_EQ (pitches[static_cast<size_t> (hop - 1)], 59.0f) << hop;
        // Hop 10 is at sample 1280. Hop 15 is 640 samples later, short of 705.6, while hop 16 is
        // 768 later and past it. The verdict then lasts: 60 stands if it sounds, otherwise 59
        // stays although the outward frame keeps asking for 60.
        for (int32_t hop = 16; hop <= 30; ++hop)
            EXPECT_EQ (pitches[static_cast<size_t> (hop - 1)], sounding == 60 ? 60.0f : 59.0f) << sounding << " at " << hop;
    }
}

TEST (MovementGateTest, AnEmptyOutwardFrameForgetsTheKeys)
{
    movement::MovementGate gate (kRate);
    // Pushes no samples, so the gate has only silence to compare, and returns the upper pitch it
    // let out.
    auto run = [&] (int32_t hop, uint64_t bassKey, float top) {
        const uint64_t t = static_cast<uint64_t> (hop) * kHop;
        auto out = Frame (t, { { bassKey, 45.0f }, { 2, top } });
        gate.Apply (Frame (t, { { bassKey, 45.0f }, { 2, 59.0f } }), out);
        return out.notes[1].pitch;
    };
    for (int32_t hop = 1; hop < 10; ++hop)
        run (hop, 1, 59.0f);
    for (int32_t hop = 10; hop <= 16; ++hop)
        run (hop, 3, 60.0f);
    EXPECT_EQ (run (17, 3, 60.0f), 59.0f) << "silence: the old pitch dominates, the re-pitch is rejected";
    // A note the chord refinement re-inserted into an empty inner frame: the rejected key stays out.
    auto reinserted = Frame (18 * kHop, { { 2, 60.0f } });
    // With no inner note of this key there is no old pitch to go back to, so the gate removes the
    // note instead of rewriting it.
    gate.Apply (Frame (18 * kHop, {}), reinserted);
    EXPECT_EQ (reinserted.count, 0);
    auto empty = Frame (19 * kHop, {});
    gate.Apply (Frame (19 * kHop, {}), empty);
    // The re-attack at hop 10 lies 30 hops, or 3840 samples, back, far beyond the 926 samples of
    // 0.021 s. Key 3 returning after the gap must not count as a fresh attack either.
    EXPECT_EQ (run (40, 3, 60.0f), 60.0f) << "forgotten: accepted, no re-attack in the last 0.021 s";
    auto passes = Frame (41 * kHop, { { 5, 61.0f } });
    gate.Apply (Frame (41 * kHop, {}), passes);
    EXPECT_EQ (passes.count, 1) << "neither the candidate nor rejected";
}

namespace
{
    // A bass at 45 struck at 0 and again at restrike seconds (a new key in the script), under an upper voice at 52
    // that falls a whole step (over 10 ms) at the re-strike.
    struct BassRestrike
    {
        std::vector<float> audio;
        std::vector<ScriptedNote> script;
        int32_t restrikeHop;
    };

    // The upper voice stops dead at mute seconds when mute > 0.
    BassRestrike Restrike (int32_t rate, double restrike, double seconds, bool falls, double mute = 0.0)
    {
        // mute must not exceed seconds, as it bounds the index into both buffers below.
        const auto at = static_cast<int64_t> (restrike * rate);
        const auto length = static_cast<int64_t> (seconds * rate);
        BassRestrike r;
        r.audio = RenderHarmonicTones ({ { 45, 0.25f, 0, 0.15f }, { 45, 0.25f, at, 1.0f } }, length, rate);
        const auto upper = RenderHarmonicTones ({ { 52, 0.2f, 0, 2.0f, falls ? -2.0 : 0.0, restrike, 0.01 } }, length, rate);
        const auto muted = mute > 0.0 ? static_cast<int64_t> (mute * rate) : length;
        for (int64_t n = 0; n < muted; ++n)
            r.audio[static_cast<size_t> (n)] += upper[static_cast<size_t> (n)];
        // Rounds down to the hop that contains the strike: 0.4 s at 44100 is sample 17640, hop
        // 137; at 48000 it is hop 150.
        r.restrikeHop = static_cast<int32_t> (at / kHop);
        // The two bass entries adjoin without sharing a hop, and the order gives the upper voice
        // KeyOf (2).
        r.script = { { 0, r.restrikeHop - 1, 45.0f }, { r.restrikeHop, 100000, 45.0f }, { 0, 100000, 52.0f } };
        return r;
    }

    // The hops at which the upper voice leaves re-pitched.
    std::vector<int32_t> RePitchedHops (const std::vector<TrackerFrame>& frames)
    {
        // Frames without the upper key are skipped, so a gap in the result can mean a dropped note
        // as well as a return to 52.
        std::vector<int32_t> hops;
        for (size_t hop = 0; hop < frames.size(); ++hop)
            if (const auto* note = Find (frames[hop], ScriptedTrackerEngine::KeyOf (2));
                note != nullptr && std::fabs (note->pitch - 52.0f) > 0.5f)
                hops.push_back (static_cast<int32_t> (hop));
        return hops;
    }
}

TEST (MovementStageTest, AnUpperVoiceFallingAWholeStepOverAReStruckBassIsRePitched)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const bool falls : { true, false })
        {
            // The 1.4 s scene leaves 1.0 s after the re-strike, enough for the 0.65 s limit on the
            // hold to show.
            const auto scene = Restrike (rate, 0.4, 1.4, falls);
            movement::Stream stream (rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
            const auto frames = StageInvariants::Run (stream, scene.audio.data(), scene.audio.size(), 128);
            const uint64_t upper = ScriptedTrackerEngine::KeyOf (2);
            int32_t first = -1;
            int32_t last = -1;
            for (size_t hop = 0; hop < frames.size(); ++hop)
            {
                const auto* note = Find (frames[hop], upper);
                ASSERT_NE (note, nullptr);
                if (std::fabs (note->pitch - 52.0f) > 0.5f)
                {
                    EXPECT_NEAR (note->pitch, 50.0f, 0.3f) << hop;
                    first = first < 0 ? static_cast<int32_t> (hop) : first;
                    last = static_cast<int32_t> (hop);
                }
            }
            if (! falls)
            {
                EXPECT_EQ (first, -1) << rate;
                continue;
            }
            ASSERT_GE (first, 0) << rate;
            // At 44100 this allows 2646 / 128 = 20 hops plus one, so the first re-pitch has to
            // fall in hops 137 to 158.
            EXPECT_LE (first, scene.restrikeHop + static_cast<int32_t> (0.06 * rate) / kHop + 1) << rate;
            EXPECT_GE (first, scene.restrikeHop) << rate;
            EXPECT_LE ((last - first) * kHop, static_cast<int32_t> (0.65 * rate)) << "held at most 0.65 s";
            EXPECT_GT (last - first, 10) << "held while the new note rings";
        }
}

TEST (MovementStageTest, NoFallWithoutARecentReStrike)
{
    // The same fall while the bass keeps its key.
    auto scene = Restrike (kRate, 0.4, 1.0, true);
    // The audio still contains the second strike, but no new key reports it, and that alone must
    // keep the upper voice at 52. With a single bass entry the upper voice becomes KeyOf (1).
    scene.script = { { 0, 100000, 45.0f }, { 0, 100000, 52.0f } };
    movement::Stream stream (kRate, std::make_unique<ScriptedTrackerEngine> (scene.script));
    const auto frames = StageInvariants::Run (stream, scene.audio.data(), scene.audio.size(), 128);
    for (const auto& frame : frames)
        EXPECT_EQ (Find (frame, ScriptedTrackerEngine::KeyOf (1))->pitch, 52.0f);
}

TEST (MovementStageTest, OnlyNotesFrom37To53CanBeTheBass)
{
    // A bass at 36.9 beside 40 leaves 40 the bass: the comb follows it. 36.9 alone or 53.1 switch the tracker off.
    struct Case
    {
        std::vector<ScriptedNote> script;
        float comb;
    };
    // Both ends of the range are included: 37.0 and 53.0 drive the comb, and 0 stands for no bass.
    // In the first case the note below the range is passed over and does not end the search for a
    // bass.
    const Case cases[] { { { { 0, 100, 36.9f }, { 0, 100, 40.0f } }, 40.0f },
                         { { { 0, 100, 36.9f }, { 0, 100, 60.0f } }, 0.0f },
                         { { { 0, 100, 53.1f } }, 0.0f },
                         { { { 0, 100, 37.0f } }, 37.0f },
                         { { { 0, 100, 53.0f } }, 53.0f } };
    for (const auto& c : cases)
    {
        movement::Stream stream (kRate, std::make_unique<ScriptedTrackerEngine> (c.script));
        StageInvariants::Run (stream, nullptr, 10 * kHop, 128);
        EXPECT_FLOAT_EQ (stream.Tracker().CombPitch(), c.comb) << c.script[0].pitch;
    }
}

TEST (MovementStageTest, KeepsTheInvariantsOfEveryStage)
{
    StageInvariants::Setup setup;
    setup.build = [] (std::unique_ptr<live::TrackerEngine> inner) {
        return std::make_unique<movement::Stream> (kRate, std::move (inner));
    };
    const auto scene = Restrike (kRate, 0.1, 0.4, true);
    setup.script = scene.script;
    setup.input = scene.audio;
    StageInvariants::CheckAll (setup);
}

TEST (MovementStageTest, AHeldNoteEndsSoonAfterItFallsSilent)
{
    // Silenced 0.2 s after the fall: the short window has let go of it after about 9 ms, and the hold ends at most
    // 0.017 s later.
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto scene = Restrike (rate, 0.4, 1.0, true, 0.6);
        movement::Stream stream (rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
        const auto hops = RePitchedHops (StageInvariants::Run (stream, scene.audio.data(), scene.audio.size(), 128));
        ASSERT_FALSE (hops.empty());
        // The mute falls in hop 206 at 44100 with ceil (10.34) = 11 hops of grace, so the last
        // re-pitched hop lies in 205 to 217. Even from the re-strike the 0.65 s limit would run to
        // 1.05 s, past the end of the scene, so the silence has to end the hold.
        const int32_t muteHop = static_cast<int32_t> (0.6 * rate) / kHop;
        EXPECT_GE (hops.back(), muteHop - 1) << rate;
        EXPECT_LE (hops.back(), muteHop + static_cast<int32_t> (std::ceil (0.03 * rate / kHop))) << rate;
        // Span and count agree only if no hop in between is missing.
        EXPECT_EQ (hops.back() - hops.front() + 1, static_cast<int32_t> (hops.size())) << "one hold";
    }
}
