/*
 * Checks the stage that re-pitches an upper voice gliding to a lower neighbour, then the whole
 * chain behind engine kind 0. Neighbor renders a moving chord together with a script that holds
 * its first pitches, so MovedHops can attribute a departure from the script to the stage. The
 * kind-0 tests use plucked recordings or silence instead, and one replaces the innermost scorer
 * with an oracle, so that keys can be judged against the known notes.
 */
#include "tests/support/pluck/PluckedGuitar.h"
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedScorer.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tracker_engine/live/TrackerEngineHandle.h"
#include "tracker_engine/stages/chord/ChordStream.h"
#include "tracker_engine/stages/movement/MovementStream.h"
#include "tracker_engine/stages/neighbors/NeighborsStream.h"
#include "tracker_engine/stages/trial/LegatoStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace
{
    constexpr int32_t kHopSamples = 128;

    PluckedNote Pluck (double onset, double duration, int string, double pitch)
    {
        PluckedNote note;
        note.onset = onset;
        note.duration = duration;
        note.string = string;
        note.pitch = pitch;
        return note;
    }

    const TrackerNote* FindKey (const TrackerFrame& frame, uint64_t key)
    {
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].key == key)
                return &frame.notes[i];
        return nullptr;
    }

    // A chord over a bass whose upper voice glides down a whole step over 50 ms at glideAt seconds while the note
    // above it dies within 10 ms; the script keeps every note at its first pitch.
    struct NeighborScene
    {
        std::vector<float> audio;
        std::vector<ScriptedNote> script;
        int32_t glideEndHop;
    };

    // The gliding voice stops dead at mute seconds when mute > 0.
    NeighborScene Neighbor (int32_t rate, std::vector<int32_t> chord, double glideAt, double seconds, double mute = 0.0)
    {
        const auto length = static_cast<int64_t> (seconds * rate);
        // The second chord tone glides and the third fades, so both stay out of the steady mix and
        // chord needs at least three entries. With 45, 52, 56 and 61 the steady tones are 45 and
        // 61.
        std::vector<HarmonicTone> steady;
        for (size_t i = 0; i < chord.size(); ++i)
            if (i != 1 && i != 2)
                steady.push_back ({ chord[i], 0.15f, 0, 3.0f });
        NeighborScene scene;
        scene.audio = RenderHarmonicTones (steady, length, rate);
        const auto gliding = RenderHarmonicTones ({ { chord[1], 0.2f, 0, 3.0f, -2.0, glideAt, 0.05 } }, length, rate);
        const auto muted = mute > 0.0 ? static_cast<int64_t> (mute * rate) : length;
        for (int64_t n = 0; n < muted; ++n)
            scene.audio[static_cast<size_t> (n)] += gliding[static_cast<size_t> (n)];
        const auto fading = RenderHarmonicTones ({ { chord[2], 0.15f, 0, 3.0f } }, length, rate);
        const auto cut = static_cast<int64_t> (glideAt * rate);
        for (int64_t n = 0; n < length; ++n)
        {
            // At 44100 the fade takes 441 samples: 220 samples past the cut the gain is about 0.5.
            // The clamp then keeps it at 0, as a negative gain would bring the tone back inverted.
            const double gain = n < cut ? 1.0 : std::max (0.0, 1.0 - static_cast<double> (n - cut) / (0.01 * rate));
            scene.audio[static_cast<size_t> (n)] += static_cast<float> (gain) * fading[static_cast<size_t> (n)];
        }
        // Script order follows chord order, so the gliding voice is KeyOf (1).
        for (const int32_t note : chord)
            scene.script.push_back ({ 0, 100000, static_cast<float> (note) });
        // 0.45 s at 44100 is sample 19845, hop 155; at 48000 it is hop 168.
        scene.glideEndHop = static_cast<int32_t> ((glideAt + 0.05) * rate / kHopSamples);
        return scene;
    }

    // Hops at which the note of key leaves more than 0.5 from its scripted pitch.
    std::vector<int32_t> MovedHops (const std::vector<TrackerFrame>& frames, uint64_t key, float pitch, float expected)
    {
        // Hops are checked while they are collected: one that moved must also lie within 0.46 of
        // expected. A miss is reported without stopping the walk, so that hop is still returned.
        // Hops without the key are left out.
        std::vector<int32_t> hops;
        for (size_t hop = 0; hop < frames.size(); ++hop)
            if (const auto* note = FindKey (frames[hop], key); note != nullptr && std::fabs (note->pitch - pitch) > 0.5f)
            {
                EXPECT_NEAR (note->pitch, expected, 0.46f) << hop;
                hops.push_back (static_cast<int32_t> (hop));
            }
        return hops;
    }
}

TEST (NeighborsStageTest, TheFactoryAnswersEachProfile)
{
    EXPECT_NE (dynamic_cast<trial::LegatoStream*> (neighbors::Create (0, "", 44100.0).get()), nullptr);
    EXPECT_NE (dynamic_cast<chord::Stream*> (neighbors::Create (1, "", 44100.0).get()), nullptr);
    EXPECT_NE (dynamic_cast<movement::Stream*> (neighbors::Create (2, "", 48000.0).get()), nullptr);
    EXPECT_NE (dynamic_cast<neighbors::Stream*> (neighbors::Create (3, "", 48000.0).get()), nullptr);
    struct Case
    {
        int profile;
        double rate;
        const char* text;
    };
    // Profile 4 at 22050 expects the profile message, so an unknown profile is refused ahead of a
    // bad rate, the reverse of movement::Create. Profile 3 is known and gets as far as the rate.
    const Case cases[] { { 4, 44100.0, "Unknown chord movement profile" },
                         { -1, 48000.0, "Unknown chord movement profile" },
                         { 4, 22050.0, "Unknown chord movement profile" },
                         { 3, 22050.0, "Choose a 44.1 or 48 kHz guitar input." } };
    for (const auto& c : cases)
    {
        try
        {
            neighbors::Create (c.profile, "", c.rate);
            ADD_FAILURE() << c.profile;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), c.text) << c.profile;
        }
    }
}

TEST (NeighborsStageTest, AnUpperVoiceGlidingToItsLowerNeighbourIsRePitched)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto scene = Neighbor (rate, { 45, 52, 56, 61 }, 0.4, 1.2);
        neighbors::Stream stream (rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
        const auto frames = StageInvariants::Run (stream, scene.audio.data(), scene.audio.size(), 300);
        const auto moved = MovedHops (frames, ScriptedTrackerEngine::KeyOf (1), 52.0f, 50.0f);
        ASSERT_FALSE (moved.empty()) << rate;
        // The fade of the note above shows once the short window has passed it.
        EXPECT_GE (moved.front(), scene.glideEndHop - 6) << rate;
        // At 44100 the first moved hop has to fall in 149 to 169. It may precede the end of the
        // glide because a pitch counts as moved once it is more than 0.5 from 52.
        EXPECT_LE (moved.front(), scene.glideEndHop + 14) << rate;
        // The hold may span at most 16758 samples at 44100, which is 130 whole hops.
        EXPECT_LE ((moved.back() - moved.front()) * kHopSamples, static_cast<int32_t> (0.38f * static_cast<float> (rate)));
        EXPECT_EQ (moved.back() - moved.front() + 1, static_cast<int32_t> (moved.size())) << "one hold";
        // Read by position, not by key, so this also demands that the stage keeps the order of the
        // notes. The fading note is among them: the script still reports it at 56, and the stage
        // has to leave it there.
        for (const auto& frame : frames)
            for (const size_t i : { 0u, 2u, 3u })
                EXPECT_EQ (frame.notes[i].pitch, scene.script[i].pitch);
    }
}

TEST (NeighborsStageTest, AHeldNeighbourEndsSoonAfterItFallsSilent)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto scene = Neighbor (rate, { 45, 52, 56, 61 }, 0.4, 1.0, 0.6);
        neighbors::Stream stream (rate, std::make_unique<ScriptedTrackerEngine> (scene.script));
        const auto frames = StageInvariants::Run (stream, scene.audio.data(), scene.audio.size(), 300);
        const auto moved = MovedHops (frames, ScriptedTrackerEngine::KeyOf (1), 52.0f, 50.0f);
        ASSERT_FALSE (moved.empty()) << rate;
        // The last moved hop has to lie in 205 to 217 at 44100 and in 224 to 237 at 48000. A hold
        // begun at the end of the glide, 0.45 s, could otherwise last to 0.83 s, so the silence is
        // what ends it.
        const int32_t muteHop = static_cast<int32_t> (0.6 * rate) / kHopSamples;
        EXPECT_GE (moved.back(), muteHop - 1) << rate;
        EXPECT_LE (moved.back(), muteHop + static_cast<int32_t> (std::ceil (0.03 * rate / kHopSamples))) << rate;
    }
}

TEST (NeighborsStageTest, AChordOfThreeNotesIsLeftAlone)
{
    for (const size_t scripted : { 4u, 3u })
    {
        auto scene = Neighbor (44100, { 45, 52, 56, 61 }, 0.4, 1.0);
        // Four notes are the control run. The audio is the same both times, so only the reported
        // count can make the difference: with the note at 61 dropped from the script, no pitch may
        // move.
        scene.script.resize (scripted);
        neighbors::Stream stream (44100, std::make_unique<ScriptedTrackerEngine> (scene.script));
        const auto frames = StageInvariants::Run (stream, scene.audio.data(), scene.audio.size(), 300);
        EXPECT_EQ (MovedHops (frames, ScriptedTrackerEngine::KeyOf (1), 52.0f, 50.0f).empty(), scripted == 3)
            << scripted << " notes reported";
    }
}

TEST (NeighborsStageTest, KeepsTheInvariantsOfEveryStage)
{
    StageInvariants::Setup setup;
    setup.build = [] (std::unique_ptr<live::TrackerEngine> inner) {
        return std::make_unique<neighbors::Stream> (44100, std::move (inner));
    };
    const auto scene = Neighbor (44100, { 45, 52, 56, 61 }, 0.1, 0.3);
    setup.script = scene.script;
    setup.input = scene.audio;
    StageInvariants::CheckAll (setup);
}

TEST (EngineKind0Test, TheLibrarysKind0IsTheWholeChainAtBothRates)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        auto* handle = CreateTrackerEngine (0, rate);
        ASSERT_NE (handle, nullptr) << rate;
        EXPECT_NE (dynamic_cast<neighbors::Stream*> (handle->engine.get()), nullptr);
        std::vector<TrackerFrame> frames;
        // A lambda without captures converts to a plain function pointer, so the vector travels
        // through context. The frames are copied into it and can be read after the engine is
        // destroyed.
        ProcessTrackerEngine (handle, nullptr, 50 * kHopSamples, [] (void* context, const TrackerFrame* frame) {
            static_cast<std::vector<TrackerFrame>*> (context)->push_back (*frame);
        }, &frames);
        DestroyTrackerEngine (handle);
        // 50 * 128 samples have to yield one frame per hop, even with a null input.
        ASSERT_EQ (frames.size(), 50u);
        for (const auto& frame : frames)
            EXPECT_EQ (frame.count, 0) << "nothing on silence";
    }
}

TEST (EngineKind0Test, KeepsTheInvariantsOfTheWholeChain)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        PluckedGuitar guitar (rate, 5);
        guitar.Strum (0.02, { 0, 2, 2, 1, 0, 0 }, 0.015, 0.3);
        const auto recording = guitar.Play (0.4);
        StageInvariants::Setup setup;
        // The inner engine offered by the checks is dropped, since Create builds its own chain;
        // wrapsInner is set to false to match.
        setup.build = [rate] (std::unique_ptr<live::TrackerEngine>) { return neighbors::Create (3, "", rate); };
        setup.input = recording.mono;
        setup.wrapsInner = false;
        StageInvariants::CheckAll (setup);
    }
}

namespace
{
    // The kind-0 chain built by hand around an innermost stream whose scorer knows the truth.
    std::vector<TrackerFrame> RunKind0WithOracle (const PluckedRecording& recording)
    {
        auto innermost = std::make_unique<trial::LegatoStream> (recording.sampleRate, 1);
        OracleScorer oracle (recording.truth);
        // This has to happen before innermost is moved from and becomes null. Moving a unique_ptr
        // leaves the stream itself in place, so the attached scorer goes along with it. The oracle
        // is declared before chain and therefore destroyed after it.
        oracle.Attach (innermost->Tracker().scorer);
        auto moving = std::make_unique<movement::Stream> (recording.sampleRate, std::move (innermost));
        neighbors::Stream chain (recording.sampleRate, std::move (moving));
        return StageInvariants::Run (chain, recording.mono.data(), recording.mono.size(), kHopSamples);
    }
}

TEST (EngineKind0Test, WithTheOracleScorerNoKeySplitsAPlayedNote)
{
    struct Case
    {
        const char* name;
        std::function<void (PluckedGuitar&)> play;
    };
    const Case cases[] {
        { "single note", [] (PluckedGuitar& g) { g.Add (Pluck (0.1, 0.6, 1, 52.0)); } },
        { "strum", [] (PluckedGuitar& g) { g.Strum (0.1, { 0, 2, 2, 1, 0, 0 }, 0.02, 0.8); } },
        { "alternate picking",
          [] (PluckedGuitar& g) {
              for (int i = 0; i < 6; ++i)
                  g.Add (Pluck (0.1 + 0.15 * i, 0.14, 2, i % 2 == 0 ? 57.0 : 59.0));
          } },
        { "slide",
          [] (PluckedGuitar& g) {
              auto note = Pluck (0.1, 0.8, 1, 52.0);
              note.bendSemitones = 2.0;
              note.bendDelay = 0.3;
              note.bendSeconds = 0.08;
              g.Add (note);
          } },
    };
    for (const int32_t rate : { 44100, 48000 })
        for (const auto& c : cases)
        {
            PluckedGuitar guitar (rate, 3);
            c.play (guitar);
            const auto recording = guitar.Play (1.3);
            const auto frames = RunKind0WithOracle (recording);
            for (const auto& truth : recording.truth)
            {
                // Keys seen well inside the note near its pitch (either end of a slide).
                std::set<uint64_t> keys;
                for (const auto& frame : frames)
                {
                    const double seconds = static_cast<double> (frame.header) / rate;
                    // The margins keep neighbouring picks out. In alternate picking 57 and 59 are
                    // only 2 apart, so the pitch test below would accept the key of the previous
                    // or next note.
                    if (seconds < truth.onset + 0.05 || seconds > truth.offset - 0.02)
                        continue;
                    // Whichever end of the slide the truth key names, 52 or 54, the other is 2
                    // away and inside 2.6.
                    for (int32_t i = 0; i < frame.count; ++i)
                        if (std::fabs (frame.notes[i].pitch - static_cast<float> (truth.key)) < 2.6f)
                            keys.insert (frame.notes[i].key);
                }
                // No key means the note was missed, two or more that it was split, so exactly one
                // is required.
                EXPECT_EQ (keys.size(), 1u) << c.name << " at " << rate << ", note " << truth.key << " from "
                                            << truth.onset;
            }
            // The first pluck comes at 0.1 s in all four cases, so 0.09 stops 10 ms short of it.
            for (const auto& frame : frames)
                if (static_cast<double> (frame.header) / rate < 0.09)
                {
                    EXPECT_EQ (frame.count, 0) << c.name << ": nothing before the first note";
                }
        }
}
