/*
 * Drives the low-range measurement chain on synthetic tones, from single samples to onset
 * evidence. The analyser turns pushed samples into steps 2 ms apart, and ExtractEvenFeatures reads
 * one record per even harmonic at an age counted in steps. The evaluator works on the analyser it
 * hands out through Analyser(), so samples go in there first. Evaluate then takes an age in hops
 * of 128 samples, counted back from the number of samples pushed so far. Requests outside the
 * supported notes, ages or history are expected to give zeros rather than errors.
 */
#include "tests/support/tracker_engine/HarmonicTones.h"
#include "tests/tracker_engine/octave/OctaveTestSignals.h"
#include "tracker_engine/stages/lowerrange/LowerRangeEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

using lowerrange::EvenOnsetEvidence;
using lowerrange::LowerRangeAnalyser;
using lowerrange::LowerRangeEvaluator;

namespace
{
    // One weight for each even harmonic from 2 to 10, index h standing for harmonic 2(h + 1); all
    // ones leave every harmonic at full strength.
    constexpr float kUnitWeights[5] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };

    // Nothing is reset here, so a second call continues the same stream and adds to the step
    // count.
    void Feed (LowerRangeAnalyser& analyser, const std::vector<float>& signal)
    {
        for (const float x : signal)
            analyser.PushSample (x);
    }

    void ExpectZero (const EvenOnsetEvidence& e)
    {
        EXPECT_EQ (e.contextJoint, 0.0f);
        EXPECT_EQ (e.ownJoint, 0.0f);
        EXPECT_EQ (e.contextLow, 0.0f);
        EXPECT_EQ (e.contextHigh, 0.0f);
        EXPECT_EQ (e.contextSpreadMs, 0);
    }

    // Exact comparison, with no tolerance: both evaluators must do the same arithmetic on the same
    // samples. A NaN would fail even if both sides held it.
    void ExpectSame (const EvenOnsetEvidence& a, const EvenOnsetEvidence& b)
    {
        EXPECT_EQ (a.contextJoint, b.contextJoint);
        EXPECT_EQ (a.ownJoint, b.ownJoint);
        EXPECT_EQ (a.contextLow, b.contextLow);
        EXPECT_EQ (a.contextHigh, b.contextHigh);
        EXPECT_EQ (a.contextSpreadMs, b.contextSpreadMs);
    }

    // A low note ringing for 8 hops before the note an octave above starts over it.
    constexpr int64_t kLowStart = 40 * 128;
    // In samples, the low note starts at 5120, the octave at 6144 and the signal ends at 7168. The
    // 40 silent hops in front already make more than 50 steps at either rate, beyond the first 44
    // for which Evaluate gives zeros.
    constexpr int64_t kUpperStart = kLowStart + 8 * 128;
    constexpr int64_t kLength = kUpperStart + 8 * 128;
}

TEST (LowerRangeAnalyser, StepsFiveHundredTimesASecond)
{
    auto even = std::make_unique<LowerRangeAnalyser> (48000);
    for (int32_t n = 1; n <= 4800; ++n)
        ASSERT_EQ (even->PushSample (0.0f), n % 96 == 0) << n;
    EXPECT_EQ (even->StepCount(), 50u);
    // Step ages count backwards: 0 is the newest step, at sample 4800, and 49 the oldest of the
    // fifty, at 4800 - 49 * 96 = 96.
    EXPECT_EQ (even->StepSample (0), 4800u);
    EXPECT_EQ (even->StepSample (49), 96u);

    // 44100 / 500 = 88.2 is no whole number of samples, so the gaps have to mix 88 and 92 to keep
    // 500 steps in the second.
    auto uneven = std::make_unique<LowerRangeAnalyser> (44100);
    std::vector<uint64_t> steps;
    for (uint64_t n = 1; n <= 44100; ++n)
        if (uneven->PushSample (0.1f))
            steps.push_back (n);
    // Fatal on a mismatch, so front() and back() below never run on an empty vector.
    ASSERT_EQ (steps.size(), 500u);
    EXPECT_EQ (steps.front(), 92u);
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_TRUE (steps[i] - steps[i - 1] == 88 || steps[i] - steps[i - 1] == 92) << i;
    EXPECT_EQ (uneven->StepSample (0), steps.back());

    // Reset must also restart the step timing, or the first step would not fall on sample 92
    // again.
    uneven->Reset();
    for (int32_t n = 1; n <= 92; ++n)
        EXPECT_EQ (uneven->PushSample (0.0f), n == 92);
}

// The exception has to come out through the evaluator's constructor, with this type and text; a
// constructor that returns normally reaches ADD_FAILURE.
TEST (LowerRangeAnalyser, RejectsOtherRates)
{
    for (const int32_t rate : { 0, 32000, 96000 })
    {
        try
        {
            LowerRangeEvaluator evaluator (rate);
            ADD_FAILURE() << rate;
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_STREQ (e.what(), "unsupported measurement rate");
        }
    }
}

TEST (LowerRangeAnalyser, HarmonicTenHasHarmonicNineOnBothSides)
{
    constexpr int32_t rate = 44100;
    constexpr int32_t note = 66;
    const double f = live::NoteFrequency (note);
    // Harmonics 8, 9 and 10 only, steady: each even harmonic's neighbour level is the mean of its odd neighbours'.
    const std::vector<float> signal = octave_test::RenderPartials (
        { { 8 * f, 1.0, 0, 0.3 }, { 9 * f, 1.0, 0, 1.1 }, { 10 * f, 0.25, 0, 2.0 } }, 8000, rate);
    auto analyser = std::make_unique<LowerRangeAnalyser> (rate);
    Feed (*analyser, signal);
    const lowerrange::EvenFeatureSet features = analyser->ExtractEvenFeatures (note, 0);

    // The neighbours' level, recovered from the record's scale (f2) and its logarithmic level (f14).
    const auto neighbourLevel = [] (const lowerrange::EvenHarmonicFeatures& r) {
        // Undoes f14 = log(1 + level / scale), where f2 = log(scale / 0.002). Changing either
        // formula in the analyser breaks this inversion.
        const double scale = 0.002 * std::exp (r.f[2]);
        return std::expm1 (r.f[14]) * scale;
    };
    // Harmonic 8 averages (0 + 1) / 2 = 0.5 and harmonic 10 averages (1 + 1) / 2 = 1, hence the
    // expected ratio of 2.
    const double besideEight = neighbourLevel (features[3]);  // harmonics 7 (silent) and 9
    const double besideTen = neighbourLevel (features[4]);    // harmonic 9 twice
    EXPECT_NEAR (besideTen / besideEight, 2.0, 0.1);
    // About harmonic 9's amplitude: interpolating between bins loses a little.
    EXPECT_NEAR (besideTen, 1.0, 0.15);
}

TEST (LowerRangeAnalyser, FeaturesAreZeroOutsideTheirRange)
{
    auto analyser = std::make_unique<LowerRangeAnalyser> (48000);
    Feed (*analyser, RenderHarmonicTones ({ { 45, 0.5f, 0 } }, 12 * 96, 48000));
    const auto isZero = [] (const lowerrange::EvenFeatureSet& set) {
        for (const auto& r : set)
            for (const float v : r.f)
                if (v != 0.0f || r.movementClass != 0)
                    return false;
        return true;
    };
    // Twelve steps are not enough for a record that reaches twelve steps back.
    EXPECT_TRUE (isZero (analyser->ExtractEvenFeatures (45, 0)));
    // This makes 72 steps in all. Age 51 still gives zeros although twelve steps further back is
    // only 63, so the limit of 50 is one of age and not of missing history.
    Feed (*analyser, RenderHarmonicTones ({ { 45, 0.5f, 0 } }, 60 * 96, 48000));
    EXPECT_FALSE (isZero (analyser->ExtractEvenFeatures (45, 0)));
    EXPECT_FALSE (isZero (analyser->ExtractEvenFeatures (45, 50)));
    EXPECT_TRUE (isZero (analyser->ExtractEvenFeatures (45, 51)));
    EXPECT_TRUE (isZero (analyser->ExtractEvenFeatures (45, -1)));
    // Notes 39 and 67 lie just outside the accepted range; 40 and 66 are used as valid notes
    // elsewhere in these tests.
    EXPECT_TRUE (isZero (analyser->ExtractEvenFeatures (39, 0)));
    EXPECT_TRUE (isZero (analyser->ExtractEvenFeatures (67, 0)));
}

TEST (LowerRangeEvaluator, AnOctaveStartingOverARingingLowNoteIsOneJointOnset)
{
    for (const int32_t rate : { 44100, 48000 })
        for (const int32_t low : { 40, 45, 50, 55 })
        {
            LowerRangeEvaluator withOctave (rate), alone (rate);
            Feed (withOctave.Analyser(), RenderHarmonicTones ({ { low, 0.3f, kLowStart }, { low + 12, 0.3f, kUpperStart } }, kLength, rate));
            Feed (alone.Analyser(), RenderHarmonicTones ({ { low, 0.3f, kLowStart } }, kLength, rate));
            // (7168 - 6144) / 128 = 8, so both evaluators are asked about the very hop in which
            // the octave starts.
            constexpr int32_t hopsAgo = (kLength - kUpperStart) / 128;
            const EvenOnsetEvidence joint = withOctave.Evaluate (low, hopsAgo, kLength, kUnitWeights);
            const EvenOnsetEvidence single = alone.Evaluate (low, hopsAgo, kLength, kUnitWeights);
            // 2.0 is also the evidence floor that the profiles in SettingsForProfile carry, so a
            // real joint onset must reach it while the low note alone stays under 1.5.
            EXPECT_GE (joint.contextJoint, 2.0f) << rate << " " << low;
            EXPECT_GT (joint.ownJoint, 1.0f) << rate << " " << low;
            EXPECT_LE (joint.contextSpreadMs, 4) << rate << " " << low;
            EXPECT_LT (single.contextJoint, 1.5f) << rate << " " << low;
            // Harmonics that another note covers can be weighted out.
            constexpr float none[5] {};
            ExpectZero (withOctave.Evaluate (low, hopsAgo, kLength, none));
        }
}

// With exactly 44 steps every age gives zeros; one step more is enough for an answer.
TEST (LowerRangeEvaluator, ZeroForOtherNotesTheNewestHopAndTheFirstFortyFourSteps)
{
    constexpr int32_t rate = 48000;
    LowerRangeEvaluator evaluator (rate);
    const std::vector<float> signal = RenderHarmonicTones ({ { 40, 0.3f, 0 }, { 52, 0.3f, 20 * 96 } }, 44 * 96, rate);
    Feed (evaluator.Analyser(), signal);
    ASSERT_EQ (evaluator.Analyser().StepCount(), 44u);
    for (int32_t hopsAgo = 2; hopsAgo <= 12; ++hopsAgo)
        ExpectZero (evaluator.Evaluate (40, hopsAgo, signal.size(), kUnitWeights));

    Feed (evaluator.Analyser(), std::vector<float> (96, 0.0f));
    const uint64_t now = signal.size() + 96;
    ExpectZero (evaluator.Evaluate (40, 1, now, kUnitWeights));
    ExpectZero (evaluator.Evaluate (39, 8, now, kUnitWeights));
    ExpectZero (evaluator.Evaluate (67, 8, now, kUnitWeights));
    // The same history and weights as the three zero results above, so those come from the age or
    // the note asked for and not from too few steps.
    EXPECT_GT (evaluator.Evaluate (40, 8, now, kUnitWeights).contextHigh, 0.0f);
}

TEST (LowerRangeEvaluator, ResetForgetsEveryScoredStep)
{
    constexpr int32_t rate = 44100;
    const std::vector<float> first = RenderHarmonicTones ({ { 45, 0.3f, kLowStart }, { 57, 0.3f, kUpperStart } }, kLength, rate);
    // Same length and low note, but the octave starts three hops sooner, at age 11 instead of 8.
    // Steps fall on the same samples in both signals, so a score kept from the first would be
    // taken for the same step and give a different result.
    const std::vector<float> second = RenderHarmonicTones ({ { 45, 0.3f, kLowStart }, { 57, 0.3f, kUpperStart - 3 * 128 } }, kLength, rate);
    LowerRangeEvaluator reused (rate), fresh (rate);
    Feed (reused.Analyser(), first);
    // The results are dropped on purpose: scoring these ages first fills whatever the evaluator
    // keeps between calls, which Reset then has to clear.
    for (int32_t hopsAgo = 2; hopsAgo <= 12; ++hopsAgo)
        reused.Evaluate (45, hopsAgo, kLength, kUnitWeights);
    reused.Reset();
    Feed (reused.Analyser(), second);
    Feed (fresh.Analyser(), second);
    for (int32_t hopsAgo = 2; hopsAgo <= 12; ++hopsAgo)
        ExpectSame (reused.Evaluate (45, hopsAgo, kLength, kUnitWeights), fresh.Evaluate (45, hopsAgo, kLength, kUnitWeights));
}
