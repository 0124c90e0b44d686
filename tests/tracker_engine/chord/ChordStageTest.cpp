/*
 * Tests the refinement that follows the top note of a chord when it slides a semitone while the
 * inner tracker still reports the old pitch under the same key. Audio and inner frames are made
 * separately: SteppingChord renders the slide, and a script or lambda supplies the notes. Refine
 * drives a bare ChordState with them, while other tests run the whole chord::Stream around a
 * scripted engine. FirstStep and LastStep then read from the output when the changed pitch begins
 * and ends. Several lambdas also watch SteppedKey, so that they can alter the inner notes a set
 * number of hops after the step.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/chord/ChordState.h"
#include "tracker_engine/stages/chord/ChordStream.h"
#include "tracker_engine/stages/trial/LegatoStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    constexpr int32_t kRate = 44100;
    constexpr int32_t kHop = 128;

    TrackerNote Note (uint64_t key, float pitch)
    {
        return { key, pitch, static_cast<float> (live::NoteFrequency (pitch)) };
    }

    // The inner frame of a hop (0-based), notes in frame order.
    using InnerFrames = std::function<std::vector<TrackerNote> (int32_t hop)>;

    // Runs a chord refinement over the audio hop by hop with the inner frames given, and returns what leaves it.
    std::vector<TrackerFrame> Refine (chord::ChordState& state, const std::vector<float>& audio, const InnerFrames& inner)
    {
        std::vector<TrackerFrame> out;
        // Only whole hops are run; samples left over at the end are dropped.
        for (size_t n = 0; n + kHop <= audio.size(); n += kHop)
        {
            for (size_t i = 0; i < kHop; ++i)
                state.PushSample (audio[n + i]);
            TrackerFrame frame;
            frame.header = n + kHop;
            // The inner frame is asked for before this hop's Refine, so a lambda that reads
            // SteppedKey sees what earlier calls left: a step made by Refine at hop h shows at h +
            // 1. The lambda must not return more notes than a frame can hold.
            const auto notes = inner (static_cast<int32_t> (n / kHop));
            frame.count = static_cast<int32_t> (notes.size());
            for (size_t i = 0; i < notes.size(); ++i)
                frame.notes[i] = notes[i];
            state.Refine (frame);
            out.push_back (frame);
        }
        return out;
    }

    // A chord whose top note slides a semitone (up or down) slideAt seconds in, over 30 ms.
    std::vector<float> SteppingChord (std::vector<int32_t> lower, int32_t top, int32_t direction, double slideAt,
                                      double seconds, int32_t rate = kRate)
    {
        // The lower notes are six times weaker than the top note, 0.05 against 0.3, so the slide
        // stands out in the mix.
        std::vector<HarmonicTone> tones;
        for (const int32_t note : lower)
            tones.push_back ({ note, 0.05f, 0, 3.0f });
        tones.push_back ({ top, 0.3f, 0, 3.0f, static_cast<double> (direction), slideAt, 0.03 });
        return RenderHarmonicTones (tones, static_cast<int64_t> (seconds * rate), rate);
    }

    // Gives the first hop that starts at or after the time. For 0.33 s at 44100, 14553 / 128 is
    // 113.7, which gives hop 114; at 48000, 15840 / 128 is 123.75, which gives 124.
    int32_t HopOf (double seconds, int32_t rate = kRate) { return static_cast<int32_t> (std::ceil (seconds * rate / kHop)); }

    const TrackerNote* Find (const TrackerFrame& frame, uint64_t key)
    {
        // The result points into the frame passed in, so that frame must outlive it.
        for (int32_t i = 0; i < frame.count; ++i)
            if (frame.notes[i].key == key)
                return &frame.notes[i];
        return nullptr;
    }

    // The first hop at which the note of key leaves with a pitch more than 0.5 from its inner pitch; -1 for none.
    int32_t FirstStep (const std::vector<TrackerFrame>& frames, uint64_t key, float innerPitch)
    {
        // A step moves the pitch by about 1, so 0.5 separates it from a note passed through
        // unchanged. A hop in which the key is missing doesn't count as stepped.
        for (size_t hop = 0; hop < frames.size(); ++hop)
            if (const auto* note = Find (frames[hop], key); note != nullptr && std::fabs (note->pitch - innerPitch) > 0.5f)
                return static_cast<int32_t> (hop);
        return -1;
    }

    // The last hop at which it does.
    int32_t LastStep (const std::vector<TrackerFrame>& frames, uint64_t key, float innerPitch)
    {
        int32_t last = -1;
        for (size_t hop = 0; hop < frames.size(); ++hop)
            if (const auto* note = Find (frames[hop], key); note != nullptr && std::fabs (note->pitch - innerPitch) > 0.5f)
                last = static_cast<int32_t> (hop);
        return last;
    }
}

namespace
{
    std::vector<TrackerNote> Chord (std::initializer_list<std::pair<uint64_t, float>> notes)
    {
        std::vector<TrackerNote> out;
        for (const auto& [key, pitch] : notes)
            out.push_back (Note (key, pitch));
        return out;
    }

    // The slide of the top note ends here.
    constexpr double kSlideAt = 0.3;
    // This is hop 114 at 44100, the rate of the tests that use it.
    const int32_t kLanding = HopOf (kSlideAt + 0.03);
}

TEST (ChordStageTest, TheTopNoteSteppingASemitoneIsRePitchedUnderItsKey)
{
    struct Case
    {
        int32_t rate;
        int32_t direction;
    };
    for (const auto& c : { Case { 44100, 1 }, Case { 48000, 1 }, Case { 44100, -1 }, Case { 48000, -1 } })
    {
        // The script keeps the top note at 59 while the audio moves to 60 or 58, so a change of
        // pitch in the output can come only from the refinement.
        const std::vector<ScriptedNote> script { { 0, 10000, 52.0f }, { 0, 10000, 56.0f }, { 0, 10000, 59.0f } };
        chord::Stream stream (c.rate, std::make_unique<ScriptedTrackerEngine> (script));
        const auto audio = SteppingChord ({ 52, 56 }, 59, c.direction, kSlideAt, 1.0, c.rate);
        const auto frames = StageInvariants::Run (stream, audio.data(), audio.size(), 300);
        const uint64_t k = ScriptedTrackerEngine::KeyOf (2);
        const int32_t landing = HopOf (kSlideAt + 0.03, c.rate);
        const int32_t first = FirstStep (frames, k, 59.0f);
        const std::string name = std::to_string (c.rate) + (c.direction > 0 ? " up" : " down");
        // This has to stop the test on failure, because first is used as an index below and would
        // be -1 if no step came.
        ASSERT_GE (first, landing - 1) << name;
        EXPECT_LE (first, landing + 4) << name;
        const float target = 59.0f + static_cast<float> (c.direction);
        // The pitch may still be a quarter of a semitone off in the hop of the step, but must
        // settle to within 0.05 in the next 20 hops, about 58 ms at 44100.
        EXPECT_NEAR (Find (frames[static_cast<size_t> (first)], k)->pitch, target, 0.25f) << name;
        EXPECT_NEAR (Find (frames[static_cast<size_t> (first + 20)], k)->pitch, target, 0.05f) << name;
        // The frequency has to follow the new pitch; one left at the inner note's value would be
        // about 6 % off.
        EXPECT_NEAR (Find (frames[static_cast<size_t> (first + 20)], k)->frequency,
                     live::NoteFrequency (Find (frames[static_cast<size_t> (first + 20)], k)->pitch), 0.01) << name;
        for (size_t hop = 0; hop < frames.size(); ++hop)
        {
            const auto& frame = frames[hop];
            EXPECT_EQ (frame.header, kHop * (hop + 1));
            ASSERT_EQ (frame.count, 3);
            // The lower notes are compared exactly, since the refinement must pass them through
            // untouched and in their slots.
            for (int32_t i = 0; i < 2; ++i)
            {
                EXPECT_EQ (frame.notes[i].key, ScriptedTrackerEngine::KeyOf (static_cast<size_t> (i)));
                EXPECT_EQ (frame.notes[i].pitch, script[static_cast<size_t> (i)].pitch);
            }
            EXPECT_EQ (frame.notes[2].key, k);
        }
        // No step outlives 0.68 s.
        const int32_t last = LastStep (frames, k, 59.0f);
        EXPECT_GT (last, first + 40) << name << ": the step is held while the new note rings";
        EXPECT_LE ((last - first) * kHop, static_cast<int32_t> (0.68 * c.rate)) << name;
    }
}

TEST (ChordStageTest, OnlyATopNoteFrom52To86IsFollowed)
{
    struct Case
    {
        float scriptedTop;
        int32_t audioTop;
        int32_t direction;
        int32_t lower;
        bool stepped;
    };
    // Both limits are inclusive. Each pair shares the same audio and differs by 0.1 in the
    // scripted pitch, so the inner pitch decides and not the sound. At 86 the slide goes down, to
    // 85.
    const Case cases[] {
        { 52.0f, 52, 1, 45, true }, { 51.9f, 52, 1, 45, false }, { 86.0f, 86, -1, 70, true }, { 86.1f, 86, -1, 70, false },
    };
    for (const auto& c : cases)
    {
        chord::ChordState state (kRate);
        const auto audio = SteppingChord ({ c.lower }, c.audioTop, c.direction, kSlideAt, 0.6);
        const auto frames = Refine (state, audio, [&] (int32_t) {
            return Chord ({ { 1, static_cast<float> (c.lower) }, { 2, c.scriptedTop } });
        });
        EXPECT_EQ (FirstStep (frames, 2, c.scriptedTop) >= 0, c.stepped) << c.scriptedTop;
    }
}

TEST (ChordStageTest, OfEqualHighestNotesTheFirstInFrameOrderSteps)
{
    chord::ChordState state (kRate);
    const auto audio = SteppingChord ({ 52, 56 }, 59, 1, kSlideAt, 0.6);
    // Key 7 stands before key 3, so the test would fail if the tie went to the smaller key or to
    // the later slot.
    const auto frames = Refine (state, audio, [] (int32_t) { return Chord ({ { 1, 52.0f }, { 7, 59.0f }, { 3, 59.0f } }); });
    EXPECT_GE (FirstStep (frames, 7, 59.0f), 0);
    EXPECT_EQ (FirstStep (frames, 3, 59.0f), -1);
}

TEST (ChordStageTest, AStepSoonAfterTheTopNoteAppearsIsDropped)
{
    // The audio is the same in both runs. In the second the top note first appears at hop 107,
    // seven hops before the slide has landed, and its step must not come at all, not even later.
    for (const int32_t appears : { 0, kLanding - 7 })
    {
        chord::ChordState state (kRate);
        const auto audio = SteppingChord ({ 52, 56 }, 59, 1, kSlideAt, 0.6);
        const auto frames = Refine (state, audio, [&] (int32_t hop) {
            return hop < appears ? Chord ({ { 1, 52.0f }, { 2, 56.0f } })
                                 : Chord ({ { 1, 52.0f }, { 2, 56.0f }, { 3, 59.0f } });
        });
        EXPECT_EQ (FirstStep (frames, 3, 59.0f) >= 0, appears == 0) << "top note from hop " << appears;
    }
}

TEST (ChordStageTest, AMissingSteppedKeyIsAppendedWhileTheFrameHasRoom)
{
    for (const int32_t others : { 5, 6 })
    {
        chord::ChordState state (kRate);
        const auto audio = SteppingChord ({ 52, 56 }, 59, 1, kSlideAt, 0.8);
        int32_t committed = -1;
        std::vector<TrackerFrame> frames;
        const auto inner = [&] (int32_t hop) {
            auto notes = Chord ({ { 1, 52.0f }, { 2, 56.0f }, { 4, 45.0f }, { 5, 50.0f }, { 6, 53.0f } });
            // Key 9 stays for five more hops after the step is seen and then vanishes from the
            // inner frames. Its place is left empty when others is 5 and taken by key 8 when it is
            // 6.
            if (committed < 0 || hop < committed + 5)
                notes.push_back (Note (9, 59.0f));
            else if (others == 6)
                notes.push_back (Note (8, 47.0f));
            // The notes of this hop are already built, so the hop at which the step is first seen
            // still carries key 9.
            if (committed < 0 && state.SteppedKey() != 0)
                committed = hop;
            return notes;
        };
        frames = Refine (state, audio, inner);
        ASSERT_GE (committed, 0);
        // Key 9 is missing from committed + 5 on, so this is the fourth frame without it.
        const auto& after = frames[static_cast<size_t> (committed + 8)];
        if (others == 5)
        {
            // Five inner notes and the held one make six. The held note comes back with its
            // stepped pitch of about 60, not the 59 it last had inside.
            ASSERT_EQ (after.count, 6);
            EXPECT_EQ (after.notes[5].key, 9u) << "appended last";
            EXPECT_NEAR (after.notes[5].pitch, 60.0f, 0.25f);
        }
        else
        {
            // Six inner notes fill the frame, so the held note is dropped and none of the others
            // is pushed out for it.
            EXPECT_EQ (after.count, 6);
            EXPECT_EQ (Find (after, 9), nullptr);
            EXPECT_EQ (state.SteppedKey(), 0u) << "given up";
        }
    }
}

TEST (ChordStageTest, TheInnerPitchLeavingTheOldSemitoneEndsTheStep)
{
    for (const float moved : { 59.5f, 59.6f })
    {
        chord::ChordState state (kRate);
        const auto audio = SteppingChord ({ 52, 56 }, 59, 1, kSlideAt, 0.8);
        int32_t committed = -1;
        const auto frames = Refine (state, audio, [&] (int32_t hop) {
            if (committed < 0 && state.SteppedKey() != 0)
                committed = hop;
            // The top note moves five hops after the step is seen, when the step is surely in
            // force. A drift of 0.5 from 59 must still be tolerated, one of 0.6 must not.
            const float top = committed >= 0 && hop >= committed + 5 ? moved : 59.0f;
            return Chord ({ { 1, 52.0f }, { 2, 56.0f }, { 3, top } });
        });
        ASSERT_GE (committed, 0);
        const float out = Find (frames[static_cast<size_t> (committed + 5)], 3)->pitch;
        // This only tells the two cases apart. Past the limit the inner pitch must appear
        // unchanged in that very hop, with no fade from 60.
        if (moved > 59.53f)
            EXPECT_EQ (out, moved) << "the inner pitch comes through";
        else
            EXPECT_NEAR (out, 60.0f, 0.25f) << "still stepped";
    }
}

TEST (ChordStageTest, AUnisonOrHarmonicOfAnotherNoteBlocksTheStep)
{
    // The top note steps down to 58; the extra note is its unison, its octave below or has it as third harmonic.
    struct Case
    {
        float extra;
        bool stepped;
    };
    // An extra of 0 means no extra note. The others meet the target 58 in turn: 58.1 is 0.1 away,
    // 46 is 12 below, and 39 has its third harmonic about 19.02 higher, at 58.02. All lie below
    // 59, so key 3 stays the top note.
    for (const auto& c : { Case { 0.0f, true }, Case { 58.1f, false }, Case { 46.0f, false }, Case { 39.0f, false } })
    {
        chord::ChordState state (kRate);
        const auto audio = SteppingChord ({ 52, 56 }, 59, -1, kSlideAt, 0.6);
        const auto frames = Refine (state, audio, [&] (int32_t) {
            auto notes = Chord ({ { 1, 52.0f }, { 2, 56.0f }, { 3, 59.0f } });
            if (c.extra > 0.0f)
                notes.push_back (Note (4, c.extra));
            return notes;
        });
        EXPECT_EQ (FirstStep (frames, 3, 59.0f) >= 0, c.stepped) << c.extra;
    }
}

TEST (ChordStageTest, AnOctaveBelowTheNewPitchIsToleratedBriefly)
{
    // Without the octave the step lasts; with an octave below the target from 20 hops after the commit it ends
    // within 0.036 s, at once when the coherence test has no say.
    for (const int32_t octaveAfter : { -1, 20, 3 })
    {
        chord::ChordState state (kRate);
        const auto audio = SteppingChord ({ 52, 56 }, 59, 1, kSlideAt, 0.8);
        int32_t committed = -1;
        const auto frames = Refine (state, audio, [&] (int32_t hop) {
            if (committed < 0 && state.SteppedKey() != 0)
                committed = hop;
            auto notes = Chord ({ { 1, 52.0f }, { 2, 56.0f }, { 3, 59.0f } });
            // The pitch 48 is an octave below the new pitch 60, not below the old 59.
            if (octaveAfter >= 0 && committed >= 0 && hop >= committed + octaveAfter)
                notes.push_back (Note (4, 48.0f));
            return notes;
        });
        ASSERT_GE (committed, 0);
        const int32_t last = LastStep (frames, 3, 59.0f);
        if (octaveAfter < 0)
        {
            EXPECT_GT (last, committed + 60);
        }
        else
        {
            // 0.036 s are 1587 whole samples or 12 whole hops, so an octave that enters at
            // committed + 20 must have ended the step by committed + 32.
            EXPECT_LE (last, committed + octaveAfter + static_cast<int32_t> (0.036 * kRate) / kHop) << octaveAfter;
        }
        if (octaveAfter == 3)
        {
            // The octave enters at committed + 3, so the last stepped hop is the one before it,
            // with no grace at all.
            EXPECT_EQ (last, committed + 2);
        }
    }
}

TEST (ChordStageTest, TheFactoryDelegatesWrapsOrRejects)
{
    // Profile 0 gives the legato stream with no chord stage around it, and profile 1 gives the
    // chord stage. A rate need not be exact: 44100.2 passes, while 44100.5 below is refused.
    EXPECT_NE (dynamic_cast<trial::LegatoStream*> (chord::Create (0, "", 44100.0).get()), nullptr);
    EXPECT_NE (dynamic_cast<chord::Stream*> (chord::Create (1, "", 48000.0).get()), nullptr);
    EXPECT_NE (dynamic_cast<chord::Stream*> (chord::Create (1, "", 44100.2).get()), nullptr);
    struct Case
    {
        int profile;
        double rate;
        const char* text;
    };
    // The third case is wrong in both profile and rate and must report the rate, so the message
    // depends on which check wins.
    const Case cases[] { { 2, 44100.0, "Unknown chord profile." },
                         { -1, 48000.0, "Unknown chord profile." },
                         { 7, 44000.0, "Choose a 44.1 or 48 kHz guitar input." },
                         { 1, 44100.5, "Choose a 44.1 or 48 kHz guitar input." } };
    for (const auto& c : cases)
    {
        try
        {
            chord::Create (c.profile, "", c.rate);
            // Reached only when Create returns without throwing.
            ADD_FAILURE() << c.profile;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), c.text) << c.profile;
        }
    }
}

TEST (ChordStageTest, KeepsTheInvariantsOfEveryStage)
{
    StageInvariants::Setup setup;
    setup.build = [] (std::unique_ptr<live::TrackerEngine> inner) {
        // The stream takes ownership of the inner engine.
        return std::make_unique<chord::Stream> (kRate, std::move (inner));
    };
    setup.script = { { 0, 10000, 52.0f }, { 0, 10000, 56.0f }, { 0, 10000, 59.0f } };
    setup.input = SteppingChord ({ 52, 56 }, 59, 1, kSlideAt, 0.6);
    StageInvariants::CheckAll (setup);
}
