#include "tests/support/tracker_engine/ScriptedTrackerEngine.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tests/tracker_engine/repick/RepickTestSignals.h"
#include "tracker_engine/stages/repick/RepickStream.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <vector>

using repick::RepickRefiner;
using repick::RepickSettings;
using repick_test::HopAt;

namespace
{
    constexpr uint64_t kFirstRepick = RepickRefiner::kKeyFlag + 1;
    const RepickSettings kProfile3 { 1.0f, 1.25f, 0.45f, true, 0 };

    // A string plucked at 0.1 s rings under the script's first note; the script restarts it at 0.47 s as its second
    // note, and the string is plucked again at 0.5 s (or not at all).
    struct Scene
    {
        int32_t rate;
        float pitch;
        bool repluck;

        std::vector<float> Audio() const { return repick_test::Repluck (rate, pitch, 0.1, repluck ? 0.5 : 0.0, 0.8); }

        // secondEnds and thirdStarts: a further restart of the script.
        std::vector<ScriptedNote> Script (int32_t secondEnds = 1000, int32_t thirdStarts = 0) const
        {
            const auto restart = static_cast<int32_t> (HopAt (rate, 0.47));
            std::vector<ScriptedNote> script { { static_cast<int32_t> (HopAt (rate, 0.1)) + 2, restart - 1, pitch },
                                               { restart, secondEnds, pitch } };
            if (thirdStarts > 0)
                script.push_back ({ thirdStarts, 1000, pitch });
            return script;
        }

        std::vector<TrackerFrame> Run (std::vector<ScriptedNote> script) const
        {
            repick::Stream stage (kProfile3, rate, std::make_unique<ScriptedTrackerEngine> (std::move (script)));
            const auto audio = Audio();
            return StageInvariants::Run (stage, audio.data(), audio.size(), 256);
        }
    };

    // The index of the first frame with key, or -1.
    int32_t FirstWith (const std::vector<TrackerFrame>& frames, uint64_t key)
    {
        for (size_t i = 0; i < frames.size(); ++i)
            if (frames[i].count > 0 && frames[i].notes[0].key == key)
                return static_cast<int32_t> (i);
        return -1;
    }
}

TEST (RepickStream, FactoryWrapsTheIdentityStageByProfileAndRate)
{
    struct Case
    {
        int profile;
        double rate;
        bool wraps;
        RepickSettings settings;
    };
    const RepickSettings growth { 2.5f, 0.0f, 0.0f, true, 1 };
    const Case cases[] = {
        { 3, 44100.0, true, kProfile3 }, { 3, 48000.0, true, kProfile3 }, { 2, 48000.0, true, growth },
        { 4, 44100.0, true, growth },    { -1, 48000.0, true, growth },   { 0, 48000.0, false, {} },
        { 1, 44100.0, false, {} },       { 3, 44100.25, false, {} },     { 2, 47999.75, false, {} },
    };
    for (const auto& c : cases)
    {
        const auto engine = repick::Create (c.profile, "", c.rate);
        ASSERT_NE (engine, nullptr);
        const auto* stream = dynamic_cast<const repick::Stream*> (engine.get());
        EXPECT_EQ (stream != nullptr, c.wraps) << "profile " << c.profile << " at " << c.rate;
        if (stream == nullptr)
            continue;
        const auto& s = stream->Settings();
        EXPECT_EQ (s.a, c.settings.a);
        EXPECT_EQ (s.b, c.settings.b);
        EXPECT_EQ (s.c, c.settings.c);
        EXPECT_EQ (s.requireUnique, c.settings.requireUnique);
        EXPECT_EQ (s.mode, c.settings.mode);
    }
    // Failures come from the stages inside, whatever the profile.
    for (const int profile : { 0, 1, 3, 7 })
        EXPECT_THROW (repick::Create (profile, "", 44000.0), std::invalid_argument) << profile;
}

// The inner stages restart a ringing note; the string is picked again 30 ms later: the client sees a new note from the
// hop that dates the pick, and nothing more, even when the inner stages restart the note once more just after.
TEST (RepickStream, ARepluckAfterAnInnerRestartGivesOneNewNote)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const float pitch : { 45.0f, 57.0f, 64.0f, 69.0f })
        {
            const auto where = testing::Message() << rate << " Hz, MIDI " << pitch;
            const Scene scene { rate, pitch, true };
            const auto frames = scene.Run (scene.Script());
            const int32_t repicked = FirstWith (frames, kFirstRepick);
            ASSERT_GE (repicked, 0) << where;
            // The pick is dated 1.5 frame steps of hops and half an 18 ms window (and a hop) before the frame.
            const double dating = pitch < 52 ? (rate == 44100 ? 1100 : 1136) : (rate == 44100 ? 908 : 944);
            EXPECT_NEAR (static_cast<double> (frames[static_cast<size_t> (repicked)].header) - dating, 0.5 * rate,
                         0.003 * rate + 1.0)
                << where;
            std::set<uint64_t> keys;
            for (size_t i = 0; i < frames.size(); ++i)
                for (int32_t n = 0; n < frames[i].count; ++n)
                {
                    keys.insert (frames[i].notes[n].key);
                    if (static_cast<int32_t> (i) >= repicked)
                    {
                        EXPECT_EQ (frames[i].notes[n].key, kFirstRepick) << where << ", frame " << i;
                    }
                }
            EXPECT_EQ (keys, (std::set<uint64_t> { ScriptedTrackerEngine::KeyOf (0), ScriptedTrackerEngine::KeyOf (1),
                                                   kFirstRepick }))
                << where;

            // The inner stages restart the note again three hops after the repick: it keeps the repick's key.
            const auto again = scene.Run (scene.Script (repicked + 2, repicked + 3));
            for (size_t i = static_cast<size_t> (repicked); i < again.size(); ++i)
                EXPECT_EQ (again[i].notes[0].key, kFirstRepick) << where << ", frame " << i;
        }
}

TEST (RepickStream, ANoteThatOnlyRingsKeepsItsKeys)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const float pitch : { 45.0f, 57.0f, 64.0f, 69.0f })
        {
            const Scene scene { rate, pitch, false };
            const auto script = scene.Script();
            const auto frames = scene.Run (script);
            for (size_t i = 0; i < frames.size(); ++i)
                if (frames[i].count > 0)
                {
                    EXPECT_EQ (frames[i].notes[0].key,
                               ScriptedTrackerEngine::KeyOf (static_cast<int32_t> (i) < script[1].firstHop ? 0 : 1))
                        << rate << " Hz, MIDI " << pitch << ", frame " << i;
                }
        }
}

TEST (RepickStream, KeepsEveryInvariantOfAStage)
{
    const Scene scene { 48000, 57.0f, true };
    StageInvariants::CheckAll ({ [] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
                                    return std::make_unique<repick::Stream> (kProfile3, 48000, std::move (inner));
                                },
                                 scene.Script(), scene.Audio() });
}
