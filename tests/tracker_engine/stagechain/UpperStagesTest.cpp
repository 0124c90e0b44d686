#include "tests/tracker_engine/stagechain/UpperStageScenes.h"
#include "tracker_engine/live/NoteFrequency.h"
#include "tracker_engine/stages/confirmupper/ConfirmUpperStream.h"
#include "tracker_engine/stages/corroborate/CorroborateStream.h"
#include "tracker_engine/stages/phasetrack/PhaseTrackStream.h"
#include "tracker_engine/stages/rivalpitch/RivalPitchStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

using namespace upper_stage_test;

namespace
{
    StageFactory PhaseTracked (int32_t profile, int32_t rate)
    {
        return [=] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
            return std::make_unique<phasetrack::Stream> (profile, rate, std::move (inner));
        };
    }

    StageFactory Gated (int32_t profile, int32_t rate)
    {
        return [=] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
            return std::make_unique<confirmupper::Stream> (confirmupper::GateSettingsForProfile (profile, rate), rate,
                                                           std::move (inner));
        };
    }

    StageFactory Rival (int32_t profile, int32_t rate)
    {
        return [=] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
            return std::make_unique<rivalpitch::Stream> (profile, rate, std::move (inner));
        };
    }

    StageFactory Corroborated (int32_t rate)
    {
        return [=] (std::unique_ptr<live::TrackerEngine> inner) -> std::unique_ptr<live::TrackerEngine> {
            return std::make_unique<corroborate::Stream> (rate, std::move (inner));
        };
    }

    // The octave of the low note entering 0.1 s in, detuned by cents, and beside it, when semitone is above 0, the
    // centred semitone above the octave at that amplitude (the octave has 0.2).
    Scene OctaveScene (int32_t rate, double cents = 0.0, float semitone = 0.0f)
    {
        Scene scene { rate, 45, { Entering (57, 0.2f, 0.1, rate, cents) } };
        if (semitone > 0.0f)
            scene.above.push_back (Entering (58, semitone, 0.1, rate));
        return scene;
    }

    int32_t EntryHop (int32_t rate) { return static_cast<int32_t> (0.1 * rate) / 128; }

    // The first frame holding a tagged note, -1 for none.
    int32_t FirstTagged (const std::vector<TrackerFrame>& frames)
    {
        for (size_t i = 0; i < frames.size(); ++i)
            for (int32_t n = 0; n < frames[i].count; ++n)
                if ((frames[i].notes[n].key >> 56) == 0xf9)
                    return static_cast<int32_t> (i);
        return -1;
    }

    // A rival pitch analyser fed the scene's audio up to the end of frame index hop.
    std::unique_ptr<rivalpitch::RivalPitchAnalyser> AnalyserAt (const Scene& scene, int32_t hop)
    {
        const auto audio = scene.Audio();
        auto analyser = std::make_unique<rivalpitch::RivalPitchAnalyser> (scene.rate);
        for (size_t t = 0; t < static_cast<size_t> (hop + 1) * 128; ++t)
            analyser->PushSample (audio[t]);
        return analyser;
    }

    bool NeighbourExplainsAt (const Scene& scene, int32_t hop, int32_t note)
    {
        const auto analyser = AnalyserAt (scene, hop);
        return corroborate::NeighbourExplains (note, scene.rate, [&] (int32_t n) { return analyser->Analyse (n); });
    }

    // The semitone-beside scenes, in which the stages examine what the gate confirms.
    std::vector<Scene> CrowdedScenes()
    {
        std::vector<Scene> scenes;
        for (const int32_t rate : { 44100, 48000 })
            for (const double cents : { -40.0, 0.0, 20.0, 30.0, 40.0 })
                scenes.push_back (OctaveScene (rate, cents, 0.3f));
        return scenes;
    }
}

TEST (UpperStages, ShareTheStageInvariants)
{
    const auto scene = OctaveScene (48000, 30.0, 0.3f);
    for (const auto& [name, build] : std::map<const char*, StageFactory> {
             { "phase tracking", PhaseTracked (3, 48000) },
             { "upper confirmation", Gated (3, 48000) },
             { "rival pitch", Rival (6, 48000) },
             { "corroboration", Corroborated (48000) } })
    {
        SCOPED_TRACE (name);
        StageInvariants::CheckAll (scene.Setup (build));
    }
}

// The octave entering over a low note is added under the first 0xF9 key, with its key's frequency, soon after it
// enters; a low note alone adds nothing, and the low note keeps its key throughout.
TEST (PhaseTrackStream, AddsTheOctaveEnteringOverALowNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto frames = OctaveScene (rate).Run (PhaseTracked (3, rate));
        const int32_t added = FirstWith (frames, 57.0f, kTag | 1);
        EXPECT_GT (added, EntryHop (rate)) << rate;
        EXPECT_LE (added, EntryHop (rate) + 8) << rate;
        ASSERT_GE (added, 0);
        EXPECT_EQ (frames[static_cast<size_t> (added)].notes[1].frequency,
                   static_cast<float> (live::NoteFrequency (57.0)));
        for (const auto& frame : frames)
            EXPECT_EQ (frame.notes[0].key, ScriptedTrackerEngine::KeyOf (0));

        const Scene alone { rate, 45, {} };
        EXPECT_FALSE (AnyTagged (alone.Run (PhaseTracked (3, rate)))) << rate;
    }
}

// Every proposal waits two hops at profiles 3 and 4 before the gate lets it through, and the octave added over the
// ringing low note is let through once, not again with each proposal; profile 8 rejects every one and reports the
// inner frames unchanged.
TEST (ConfirmUpperStream, GatesTheProposalsByProfile)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const auto& scene : { OctaveScene (rate), OctaveScene (rate, 0.0, 0.3f) })
        {
            const auto proposed = scene.Run (PhaseTracked (3, rate));
            const int32_t first = FirstTagged (proposed);
            ASSERT_GT (first, 0) << rate;
            EXPECT_EQ (FirstWith (scene.Run (Gated (3, rate)), 57.0f, kTag | 1), first + 2) << rate;
            const auto all = scene.Run (Gated (4, rate));
            for (uint64_t key = kTag | 1; FirstWith (proposed, 57.0f, key) >= 0; ++key)
                EXPECT_EQ (FirstWith (all, 57.0f, key), key == (kTag | 1) ? FirstWith (proposed, 57.0f, key) + 2 : -1)
                    << rate << " " << key;

            for (const auto& frame : scene.Run (Gated (8, rate)))
            {
                ASSERT_EQ (frame.count, 1);
                EXPECT_EQ (frame.notes[0].key, ScriptedTrackerEngine::KeyOf (0));
            }
        }
}

// A centred octave passes the neighbour test: the stage reports what the gate alone reports.
TEST (CorroborateStream, LetsACentredOctaveThrough)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto scene = OctaveScene (rate);
        const auto gated = scene.Run (Gated (3, rate));
        ASSERT_GT (FirstTagged (gated), 0);
        EXPECT_TRUE (StageInvariants::SameFrames (gated, scene.Run (Corroborated (rate)))) << rate;
    }
}

// The octave 30 cents sharp beside a stronger centred semitone: the gate confirms it, the corroboration stage
// overrules that hop, which then reports the inner frame under its own keys, and the candidate stays rejected.
TEST (CorroborateStream, OverrulesAnOctaveThatTheSemitoneExplains)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto scene = OctaveScene (rate, 30.0, 0.3f);
        const int32_t confirmed = FirstWith (scene.Run (Gated (3, rate)), 57.0f, kTag | 1);
        ASSERT_GT (confirmed, 0) << rate;
        const auto frames = scene.Run (Corroborated (rate));
        const auto& frame = frames[static_cast<size_t> (confirmed)];
        ASSERT_EQ (frame.count, 1) << rate;
        EXPECT_EQ (frame.notes[0].key, ScriptedTrackerEngine::KeyOf (0));
        EXPECT_EQ (FirstWith (frames, 57.0f, kTag | 1), -1) << rate;
    }
}

// Whichever way the gate's first confirmation goes, the stage overrules it exactly when the neighbours explain the
// component at the confirmed note.
TEST (CorroborateStream, OverrulesTheFirstConfirmationWhenANeighbourExplainsIt)
{
    int32_t overruled = 0;
    int32_t kept = 0;
    for (const auto& scene : CrowdedScenes())
    {
        const int32_t confirmed = FirstTagged (scene.Run (Gated (3, scene.rate)));
        ASSERT_GT (confirmed, 0);
        const bool explains = NeighbourExplainsAt (scene, confirmed, 57);
        const auto frames = scene.Run (Corroborated (scene.rate));
        EXPECT_EQ (frames[static_cast<size_t> (confirmed)].count == 1, explains) << scene.rate << " " << confirmed;
        (explains ? overruled : kept) += 1;
    }
    EXPECT_GT (overruled, 0);
    EXPECT_GT (kept, 0);
}

TEST (CorroborateStream, NeighbourExamination)
{
    using rivalpitch::RivalPitchResult;
    const auto result = [] (float near, int32_t cents, uint8_t valid = 1) {
        RivalPitchResult r;
        r.nearScore = near;
        r.bestCents = cents;
        r.valid = valid;
        return r;
    };
    struct Case
    {
        const char* what;
        std::map<int32_t, RivalPitchResult> analyses;
        bool explains;
    };
    const std::vector<Case> cases {
        { "the semitone above, centred and stronger", { { 60, result (0.3f, 40) }, { 61, result (0.5f, 0) } }, true },
        { "the semitone below for a flat component", { { 60, result (0.3f, -50) }, { 59, result (0.3f, 30) } }, true },
        { "only the direction of the offset counts", { { 60, result (0.3f, -50) }, { 61, result (0.9f, 0) } }, false },
        { "a weaker semitone, then a whole tone at least as strong",
          { { 60, result (0.3f, 40) }, { 61, result (0.2f, 0) }, { 62, result (0.3f, -20) } }, true },
        { "a whole tone off centre", { { 60, result (0.3f, 40) }, { 61, result (0.2f, 0) }, { 62, result (0.9f, 40) } },
          false },
        { "an invalid neighbour", { { 60, result (0.3f, 40) }, { 61, result (0.9f, 0, 0) } }, false },
        { "30 cents off is not examined", { { 60, result (0.3f, -30) }, { 59, result (0.9f, 0) } }, false },
        { "a strong match at the note itself", { { 60, result (0.85f, 60) }, { 61, result (0.9f, 0) } }, false },
        { "an invalid note", { { 60, result (0.1f, 60, 0) }, { 61, result (0.9f, 0) } }, false },
    };
    for (const auto& c : cases)
    {
        const auto analyse = [&] (int32_t note) {
            const auto found = c.analyses.find (note);
            return found != c.analyses.end() ? found->second : RivalPitchResult {};
        };
        EXPECT_EQ (corroborate::NeighbourExplains (60, 44100, analyse), c.explains) << c.what;
    }
}

// At the top note a sharp component finds no neighbour to explain it, however strong the note above sounds.
TEST (CorroborateStream, NoNeighbourAboveTheTopNote)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        Scene scene { rate, 66, { Entering (78, 0.1f, 0.1, rate, 40.0), Entering (79, 0.3f, 0.1, rate) } };
        const int32_t hop = EntryHop (rate) + 12;
        const auto own = AnalyserAt (scene, hop)->Analyse (78);
        ASSERT_TRUE (rivalpitch::RivalCheck (5, rate, own)) << rate << ": " << own.bestCents;
        ASSERT_GT (own.bestCents, 30);
        EXPECT_FALSE (NeighbourExplainsAt (scene, hop, 78)) << rate;
    }
}

// Profile 7 never overrules: the stage is the gate alone.
TEST (RivalPitchStream, Profile7NeverOverrules)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        const auto scene = OctaveScene (rate, 40.0, 0.3f);
        const auto gated = scene.Run (Gated (3, rate));
        ASSERT_FALSE (StageInvariants::SameFrames (gated, scene.Run (Rival (6, rate))));
        EXPECT_TRUE (StageInvariants::SameFrames (gated, scene.Run (Rival (7, rate)))) << rate;
    }
}

// Profiles 4, 5 and 6 overrule the gate's first confirmation exactly when the profile's measure of the analysis at
// the confirmed note says so: 6 on a weak match alone, 5 also 30 cents off, 4 only 70 cents off or more.
TEST (RivalPitchStream, OverrulesTheFirstConfirmationByTheProfilesMeasure)
{
    for (const int32_t profile : { 4, 5, 6 })
    {
        int32_t overruled = 0;
        int32_t kept = 0;
        for (const auto& scene : CrowdedScenes())
        {
            const int32_t confirmed = FirstTagged (scene.Run (Gated (3, scene.rate)));
            ASSERT_GT (confirmed, 0);
            const auto analysis = AnalyserAt (scene, confirmed)->Analyse (57);
            const bool overrules = rivalpitch::RivalCheck (profile, scene.rate, analysis);
            if (profile == 4)
            {
                EXPECT_EQ (overrules,
                           rivalpitch::RivalCheck (6, scene.rate, analysis) && std::abs (analysis.bestCents) >= 70);
            }
            const auto frames = scene.Run (Rival (profile, scene.rate));
            EXPECT_EQ (frames[static_cast<size_t> (confirmed)].count == 1, overrules)
                << "profile " << profile << ", " << scene.rate << ", hop " << confirmed << ", " << analysis.bestCents;
            (overrules ? overruled : kept) += 1;
        }
        EXPECT_GT (overruled, 0) << profile;
        EXPECT_GT (kept, 0) << profile;
    }
}
