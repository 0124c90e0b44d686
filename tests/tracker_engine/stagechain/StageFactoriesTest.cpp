/*
 * Checks which stage's stream a factory builds for a profile and a rate, and with which settings.
 * A factory either builds its own stream or hands a possibly renumbered profile on to the next
 * factory, so one call can pass through several stages before a stream appears. The tests follow
 * this from lowerrange over jointpick to corroborate, and from rivalpitch over confirmupper,
 * phasetrack, uppermotion, stringorder and pluckmotion to stringtime. The hand-on rules are first
 * checked alone as a table, then through the factories, and at last by running audio through a
 * tracker.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/support/tracker_engine/StageInvariants.h"
#include "tracker_engine/evidence/EvidenceTracker.h"
#include "tracker_engine/stages/StageHandOn.h"
#include "tracker_engine/stages/confirmupper/ConfirmUpperStream.h"
#include "tracker_engine/stages/corroborate/CorroborateStream.h"
#include "tracker_engine/stages/jointpick/JointPickStream.h"
#include "tracker_engine/stages/lowerrange/LowerRangeStream.h"
#include "tracker_engine/stages/phasetrack/PhaseTrackStream.h"
#include "tracker_engine/stages/pluckmotion/PluckMotionStream.h"
#include "tracker_engine/stages/rivalpitch/RivalPitchStream.h"
#include "tracker_engine/stages/stringorder/StringOrderStream.h"
#include "tracker_engine/stages/stringtime/StringTimeStream.h"
#include "tracker_engine/stages/uppermotion/UpperMotionStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    using stages::HandedOnProfile;
    using stages::HandOnRule;

    // Marks a stage that builds its own stream. It has to be an empty optional and not a number,
    // because 0 is itself a profile that can be handed on.
    constexpr std::optional<int32_t> kBuilds = std::nullopt;
    // Close enough to 44100 for the stages inside to accept it, yet not exactly 44100, so the
    // stages around them hand on. A rate of 32000 is handed on in the same way but ends in an
    // exception.
    constexpr double kOddRate = 44100.25;

    // One row of the hand-on table: the rule, the profile and rate asked for, and the profile the
    // next factory should receive, or kBuilds.
    struct HandOnCase
    {
        const char* stage;
        // A reference, so the rule must outlive the row; the table uses the rules at namespace
        // scope in stages::handon.
        const HandOnRule& rule;
        int profile;
        double rate;
        std::optional<int32_t> handedOn;
    };

    // Looks only at the outermost stage, not at the ones it wraps. A null engine gives false as
    // well, so an EXPECT_FALSE on this proves something only once the engine is known to exist.
    template <typename Engine>
    bool Is (const std::unique_ptr<live::TrackerEngine>& engine)
    {
        return dynamic_cast<const Engine*> (engine.get()) != nullptr;
    }

    bool IsLowNoteStage (const std::unique_ptr<live::TrackerEngine>& engine)
    {
        return Is<lowerrange::Stream> (engine) || Is<jointpick::Stream> (engine);
    }

    // The stages from corroborate to phasetrack. A false result says the profile went past them,
    // not which stage it reached.
    bool IsUpperStage (const std::unique_ptr<live::TrackerEngine>& engine)
    {
        return Is<corroborate::Stream> (engine) || Is<rivalpitch::Stream> (engine) || Is<confirmupper::Stream> (engine)
               || Is<phasetrack::Stream> (engine);
    }
}

// Each stage hands its low profiles on whatever the rate, and every other profile at a rate other than exactly 44100
// or 48000 Hz; the lower range stage hands its profile 2 on only at an exact rate.
TEST (StageFactories, HandOnTable)
{
    namespace h = stages::handon;
    // A low profile's own mapping goes before the fallback for other rates: stringtime turns
    // profile 1 into 1 even at kOddRate, but profile 7, which it would build at 44100, into 5 at
    // 32000. The numbers need not keep their order, as stringtime turns 3 into 4 and 4 into 3.
    // Negative profiles are built at the exact rates, like high ones.
    const std::vector<HandOnCase> cases {
        { "stringtime", h::stringtime, 0, 44100.0, 0 },      { "stringtime", h::stringtime, 1, kOddRate, 1 },
        { "stringtime", h::stringtime, 2, 48000.0, 5 },      { "stringtime", h::stringtime, 3, 44100.0, 4 },
        { "stringtime", h::stringtime, 4, 48000.0, 3 },      { "stringtime", h::stringtime, 7, 44100.0, kBuilds },
        { "stringtime", h::stringtime, 7, 32000.0, 5 },      { "stringtime", h::stringtime, -1, 48000.0, kBuilds },
        { "pluckmotion", h::pluckmotion, 2, 44100.0, 2 },    { "pluckmotion", h::pluckmotion, 3, 44100.0, 5 },
        { "pluckmotion", h::pluckmotion, 4, 44100.0, 3 },    { "pluckmotion", h::pluckmotion, 5, 44100.0, kBuilds },
        { "pluckmotion", h::pluckmotion, 5, kOddRate, 2 },   { "stringorder", h::stringorder, 3, 48000.0, 3 },
        { "stringorder", h::stringorder, 4, 48000.0, 5 },    { "stringorder", h::stringorder, -1, 48000.0, kBuilds },
        { "stringorder", h::stringorder, 9, 32000.0, 2 },    { "uppermotion", h::uppermotion, 1, 44100.0, 2 },
        { "uppermotion", h::uppermotion, 2, 44100.0, 5 },    { "uppermotion", h::uppermotion, 3, 44100.0, kBuilds },
        { "uppermotion", h::uppermotion, 3, kOddRate, 2 },   { "phasetrack", h::phasetrack, 1, 44100.0, 1 },
        { "phasetrack", h::phasetrack, 2, 44100.0, 3 },      { "phasetrack", h::phasetrack, 3, 44100.0, kBuilds },
        { "phasetrack", h::phasetrack, 3, 32000.0, 1 },      { "confirmupper", h::confirmupper, 2, 48000.0, 3 },
        { "confirmupper", h::confirmupper, 3, 48000.0, kBuilds }, { "confirmupper", h::confirmupper, 3, kOddRate, 1 },
        { "rivalpitch", h::rivalpitch, 3, 44100.0, 3 },      { "rivalpitch", h::rivalpitch, 4, 44100.0, kBuilds },
        { "rivalpitch", h::rivalpitch, -2, 48000.0, kBuilds }, { "rivalpitch", h::rivalpitch, 4, kOddRate, 1 },
        { "corroborate", h::corroborate, 0, 44100.0, 0 },    { "corroborate", h::corroborate, 0, kOddRate, 0 },
        { "corroborate", h::corroborate, 1, 44100.0, kBuilds }, { "corroborate", h::corroborate, 1, kOddRate, 1 },
        { "jointpick", h::jointpick, 1, 48000.0, 1 },        { "jointpick", h::jointpick, 2, 48000.0, kBuilds },
        { "lowerrange", h::lowerrange, 1, kOddRate, 1 },     { "lowerrange", h::lowerrange, 2, 44100.0, 2 },
        { "lowerrange", h::lowerrange, 2, kOddRate, 1 },     { "lowerrange", h::lowerrange, 3, 48000.0, kBuilds },
    };
    // An empty optional equals only another empty one, so a stage that hands on 0 where it should
    // build still fails.
    for (const auto& c : cases)
        EXPECT_EQ (HandedOnProfile (c.rule, c.profile, c.rate), c.handedOn)
            << c.stage << " profile " << c.profile << " at " << c.rate;
}

// Which stream each factory builds, through the chain of hand-ons.
TEST (StageFactories, BuildTheirStreamsThroughTheChain)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        // Unknown profiles, negative or high, still build the stage instead of being refused.
        for (const int profile : { 1, 2, 3, 9, -4 })
            EXPECT_TRUE (Is<corroborate::Stream> (corroborate::Create (profile, "", rate))) << profile << " " << rate;
        // The front end's chain: the lower range stream (evidence kind 0) around the corroboration stream.
        const auto lowerRange = [&] (int profile) {
            // The engine dies with this call, so the settings are returned by value. When the type
            // is wrong, defaults are returned, because the reference cast would throw and end the
            // whole test.
            const auto engine = lowerrange::Create (profile, "", rate);
            EXPECT_TRUE (Is<lowerrange::Stream> (engine)) << profile;
            return Is<lowerrange::Stream> (engine) ? dynamic_cast<const lowerrange::Stream&> (*engine).Settings()
                                                   : lowerrange::LowerRangeSettings {};
        };
        // Profiles 3 to 5 choose evidence kinds 0 to 2; the unknown profiles 9 and -1 get the same
        // kind as 3. The first pair spells out its type because the bare braces after it cannot
        // supply one.
        for (const auto& [profile, kind] : { std::pair { 3, 0 }, { 4, 1 }, { 5, 2 }, { 9, 0 }, { -1, 0 } })
        {
            const auto settings = lowerRange (profile);
            EXPECT_FALSE (settings.jointPickOnly) << profile;
            EXPECT_EQ (settings.evidence.kind, kind) << profile;
            EXPECT_EQ (settings.evidence.floor, 2.0f) << profile;
        }
        EXPECT_TRUE (lowerRange (6).jointPickOnly);
        // The stand-by settings of -1 match none of the values expected below, so an engine of the
        // wrong type fails those checks too.
        const auto jointPick = [&] (const std::unique_ptr<live::TrackerEngine>& engine) {
            EXPECT_TRUE (Is<jointpick::Stream> (engine));
            return Is<jointpick::Stream> (engine) ? dynamic_cast<const jointpick::Stream&> (*engine).Settings()
                                                  : jointpick::JointPickSettings { -1.0f, -1 };
        };
        // The lower range factory hands profile 2 on as 2, which the joint pick factory builds, so
        // both entries give the same stream. Profiles -3 and 7 fall back to these settings too.
        // The loop takes references since a unique_ptr cannot be copied out of the list.
        for (const auto& engine : { lowerrange::Create (2, "", rate), jointpick::Create (2, "", rate),
                                    jointpick::Create (-3, "", rate), jointpick::Create (7, "", rate) })
        {
            EXPECT_EQ (jointPick (engine).threshold, 0.4f);
            EXPECT_EQ (jointPick (engine).insertAbsent, 0);
        }
        // Profile 3 differs from profile 2 in the threshold alone, profile 4 in insertAbsent
        // alone.
        EXPECT_EQ (jointPick (jointpick::Create (3, "", rate)).threshold, 0.26f);
        EXPECT_EQ (jointPick (jointpick::Create (3, "", rate)).insertAbsent, 0);
        EXPECT_EQ (jointPick (jointpick::Create (4, "", rate)).threshold, 0.4f);
        EXPECT_EQ (jointPick (jointpick::Create (4, "", rate)).insertAbsent, 1);
        // Profile 1 stays 1 through both low note stages and is built by the corroboration
        // factory.
        EXPECT_TRUE (Is<corroborate::Stream> (lowerrange::Create (1, "", rate)));
        EXPECT_TRUE (Is<corroborate::Stream> (jointpick::Create (1, "", rate)));
        for (const int profile : { 0, 1 })
        {
            EXPECT_FALSE (IsLowNoteStage (lowerrange::Create (profile, "", rate))) << profile;
            EXPECT_FALSE (IsLowNoteStage (jointpick::Create (profile, "", rate))) << profile;
        }
        // Profile 0 is handed on by corroborate too, so it ends below the upper stages.
        EXPECT_FALSE (IsUpperStage (lowerrange::Create (0, "", rate)));
        EXPECT_FALSE (IsUpperStage (corroborate::Create (0, "", rate)));
        EXPECT_TRUE (Is<rivalpitch::Stream> (rivalpitch::Create (4, "", rate)));
        EXPECT_TRUE (Is<rivalpitch::Stream> (rivalpitch::Create (-1, "", rate)));
        EXPECT_TRUE (Is<confirmupper::Stream> (rivalpitch::Create (3, "", rate)));
        // Two hand-ons in a row: confirmupper takes profile 2 as well and passes it on as 3, the
        // first profile that phasetrack builds.
        EXPECT_TRUE (Is<phasetrack::Stream> (rivalpitch::Create (2, "", rate)));
        EXPECT_TRUE (Is<phasetrack::Stream> (confirmupper::Create (2, "", rate)));
        EXPECT_TRUE (Is<confirmupper::Stream> (confirmupper::Create (7, "", rate)));
        EXPECT_TRUE (Is<phasetrack::Stream> (phasetrack::Create (3, "", rate)));
        for (const int profile : { 0, 1, 2 })
            EXPECT_FALSE (IsUpperStage (phasetrack::Create (profile, "", rate))) << profile;
        // From here down the number changes on the way: phasetrack 2 becomes uppermotion 3,
        // uppermotion 2 becomes stringorder 5, stringorder 4 becomes pluckmotion 5 and pluckmotion
        // 3 becomes stringtime 5.
        EXPECT_TRUE (Is<uppermotion::Stream> (phasetrack::Create (2, "", rate)));
        EXPECT_TRUE (Is<uppermotion::Stream> (uppermotion::Create (-1, "", rate)));
        EXPECT_TRUE (Is<stringorder::Stream> (uppermotion::Create (2, "", rate)));
        EXPECT_TRUE (Is<stringorder::Stream> (stringorder::Create (16, "", rate)));
        EXPECT_TRUE (Is<pluckmotion::Stream> (stringorder::Create (4, "", rate)));
        EXPECT_TRUE (Is<stringtime::Stream> (stringtime::Create (7, "", rate)));
        EXPECT_TRUE (Is<stringtime::Stream> (pluckmotion::Create (3, "", rate)));
        EXPECT_TRUE (Is<pluckmotion::Stream> (pluckmotion::Create (-2, "", rate)));
    }
    // At any other rate the chain ends in the stages inside, which accept rates close to the two.
    using Factory = std::function<std::unique_ptr<live::TrackerEngine> (int, const std::string&, double)>;
    for (const auto& create : std::vector<Factory> {
             lowerrange::Create, jointpick::Create, corroborate::Create, rivalpitch::Create, confirmupper::Create,
             phasetrack::Create, uppermotion::Create, stringorder::Create, pluckmotion::Create, stringtime::Create })
        for (const int profile : { 0, 1, 3, 5, 7 })
        {
            const auto engine = create (profile, "", kOddRate);
            // Needed before the checks below, which a null engine would pass.
            ASSERT_NE (engine, nullptr);
            EXPECT_FALSE (IsUpperStage (engine)) << profile;
            EXPECT_FALSE (IsLowNoteStage (engine)) << profile;
            // The rules hand 32000 Hz on without complaint; the exception comes from further
            // inside and must reach the caller through every factory in the list.
            EXPECT_THROW (create (profile, "", 32000.0), std::invalid_argument) << profile;
        }
}

TEST (StageFactories, StreamSettingsByProfile)
{
    // Returns a copy, as the engine is gone when the call ends. The reference cast throws if the
    // factory built another stage, which fails the test.
    const auto phaseSettings = [] (int profile, double rate) {
        const auto engine = phasetrack::Create (profile, "", rate);
        return dynamic_cast<const phasetrack::Stream&> (*engine).Settings();
    };
    const auto three = phaseSettings (3, 44100.0);
    EXPECT_EQ (three.evidenceIndex, 5);
    // Compared exactly, so the f suffix matters: the double 0.80341 is not equal to the float
    // nearest to it.
    EXPECT_EQ (three.confirmLevel, 0.80341f);
    EXPECT_EQ (three.longWeight, 0.25f);
    EXPECT_EQ (three.unsharedWeight, 0.35f);
    EXPECT_EQ (three.confirmHops, 2);
    EXPECT_EQ (three.upperModes, 3u);
    EXPECT_EQ (three.checks, 8u);
    EXPECT_EQ (phaseSettings (4, 48000.0).checks, 0u);
    EXPECT_EQ (phaseSettings (6, 44100.0).evidenceIndex, 1);
    EXPECT_EQ (phaseSettings (6, 44100.0).checks, 8u);

    const auto gate = [] (int profile, double rate) {
        const auto engine = confirmupper::Create (profile, "", rate);
        return dynamic_cast<const confirmupper::Stream&> (*engine).Settings();
    };
    EXPECT_EQ (gate (5, 48000.0).hops, 1);
    // At the same rate the threshold follows the profile: at 48 kHz profiles 5 and -3 differ, and
    // at 44.1 kHz profiles 3 and 8 do.
    EXPECT_EQ (gate (5, 48000.0).threshold, 0.711355805f);
    EXPECT_EQ (gate (3, 44100.0).threshold, 0.543530643f);
    EXPECT_EQ (gate (-3, 48000.0).threshold, 0.625599861f);
    EXPECT_EQ (gate (8, 44100.0).threshold, 2.0f);
}

// The evidence tracker builds its own chain through the lower range factory and runs it hop by hop.
TEST (StageFactories, TheEvidenceTrackerBuildsItsChain)
{
    for (const int32_t rate : { 44100, 48000 })
    {
        auto tracker = std::make_unique<agreement57::Tracker> (rate, agreement57::kBuiltInConfiguration);
        // A quarter of a second, cut down to whole samples: 11025 at 44.1 kHz and 12000 at 48 kHz.
        const auto tone = RenderHarmonicTones ({ { 45, 0.3f, 0, 2.0f } }, rate / 4, rate);
        const auto frames = StageInvariants::Run (*tracker, tone.data(), tone.size(), 300);
        // Only whole hops give a frame: 11025 / 128 is 86 frames with 17 samples left over, and
        // 12000 / 128 is 93 with 96 left. It must be an ASSERT, because back() on an empty vector
        // is undefined.
        ASSERT_EQ (frames.size(), tone.size() / 128) << rate;
        // A frame's header is the sample count at the end of its hop, so the last one is 86 · 128
        // = 11008 at 44.1 kHz.
        EXPECT_EQ (frames.back().header, 128 * frames.size());
    }
}
